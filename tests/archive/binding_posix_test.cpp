// The choice of provider on Linux: without libunrar, libarchive serves.
#include <gtest/gtest.h>

#include <string>

#include "archive/rar_library.h"
#include "platform/shared_library.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

// The process's own choice is made once; this test must be the first to ask
// for it in its process (ctest runs each test in a process of its own).
TEST(UnrarChoice, WithoutLibunrarLibarchiveServes) {
  test::TempDir dir{"qlx-binding"};
  test::FakeRuntime rt{dir.path()};
  std::string error;
  if (LoadSharedLibrary("libunrar.so", &error) || LoadSharedLibrary("libunrar.so.5", &error))
    GTEST_SKIP() << "libunrar is installed on this machine";
  EXPECT_EQ(archive::ActiveLibrary().Name(), "libarchive");
  EXPECT_EQ(&archive::ActiveLibrary(), &archive::ActiveLibrary());
}

}  // namespace
}  // namespace qlx
