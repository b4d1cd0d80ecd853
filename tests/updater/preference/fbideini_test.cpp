// target_fbideini writes the path it is handed into FBIDEINI byte for byte,
// whatever C++ would otherwise make of its backslashes, quotes, question
// marks and bytes outside ASCII (the path is set in CMakeLists.txt).
#include <fbideini.h>
#include <gtest/gtest.h>

#include <string_view>

TEST(Fbideini, HoldsThePathByteForByte) {
  constexpr std::string_view expected = "C:\\FB \"ide\"\\?\?/caf\xC3\xA9;x\\";
  EXPECT_EQ(std::string_view(FBIDEINI, sizeof FBIDEINI - 1), expected);
}
