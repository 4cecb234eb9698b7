// The one JSON writer every command prints through: it places the commas,
// the brackets and the indentation, so that an output stays one valid object
// whatever path a command takes, failures included. Strings are always valid
// UTF-8: a byte that is not becomes U+FFFD, and a member whose text is not
// UTF-8 is followed by "<name>_bytes" with its bytes in hex. Values stream
// straight to the output: nothing is held but the stack of open containers.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace tarn::cli {

class JsonWriter {
 public:
  // Inline: {"a": 1, "b": 2}. Lines: one member or element on each line,
  // indented by two spaces for every Lines container around it.
  enum class Layout { Inline, Lines };

  explicit JsonWriter(std::ostream& out) : m_out(out) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject(Layout layout = Layout::Inline);
  void BeginArray(Layout layout = Layout::Inline);
  // Closes the innermost container; the outermost one ends its line.
  void End();
  // Closes every container inside the outermost one, which stays open for
  // a last member (the error of a run that stopped half-way).
  void EndToTop();
  // How many containers are open.
  size_t Depth() const { return m_open.size(); }

  // The name of the next value, inside an object.
  JsonWriter& Key(const std::string& name);
  void String(const std::string& text);
  void Bool(bool value);
  void Null();
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  void Number(T value) {
    Value(std::to_string(value));
  }

  // A member with a text, followed by "<name>_bytes" when text is not UTF-8.
  void Member(const std::string& name, const std::string& text);
  void Member(const std::string& name, const char* text) { Member(name, std::string(text)); }
  void Member(const std::string& name, bool value) { Key(name).Bool(value); }
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  void Member(const std::string& name, T value) {
    Key(name).Number(value);
  }
  template <typename T>
  void Member(const std::string& name, const std::optional<T>& value) {
    if (value)
      Member(name, *value);
    else
      Key(name).Null();
  }
  void NullMember(const std::string& name) { Key(name).Null(); }

 private:
  struct Open {
    char close;
    Layout layout;
    bool empty = true;
  };
  void Begin(char open, char close, Layout layout);
  // Writes what goes before a value: the comma, the line break, the name.
  void Value(const std::string& literal);
  void Separate();
  void Indent(size_t lines);
  size_t LinesAround() const;

  std::ostream& m_out;
  std::vector<Open> m_open;
  bool m_keyed = false;  // a name was written; its value comes next
};

// The JSON string literal of text: bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

}  // namespace tarn::cli
