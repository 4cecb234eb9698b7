/*
 * Shows the transfer's messages as modal system message boxes with no owner window, each call
 * waiting until the user dismisses it; Error and Finish only inform.
 */
#include "app/message_box_ui.h"

#include <windows.h>

namespace {

// The three kinds of message box, with the captions users know.
constexpr const char* kErrorCaption = "ERROR!";
constexpr const char* kQuestionCaption = "QUESTION";
constexpr const char* kFinishCaption = "FINISH";

}  // namespace

void MessageBoxUi::Error(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), kErrorCaption, MB_ICONERROR | MB_OK);
}

bool MessageBoxUi::Ask(const std::string& text) {
  // True only when the user picks Yes; any other answer counts as no.
  return MessageBoxA(nullptr, text.c_str(), kQuestionCaption, MB_ICONWARNING | MB_YESNO) == IDYES;
}

void MessageBoxUi::Finish(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), kFinishCaption, MB_ICONINFORMATION | MB_OK);
}
