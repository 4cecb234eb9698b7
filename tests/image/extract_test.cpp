#include "image/extract.h"

#include <gtest/gtest.h>

#include "tests/image/test_files.h"

namespace tarn::test {
namespace {}  // namespace
}  // namespace tarn::test
