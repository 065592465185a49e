// The folder's claim (platform/single_instance.h) on the platform's own means:
// one holder per folder, a later claim told who holds it, the folder free
// again once the claim goes, other folders untouched. The hand-over to a
// program the holder starts, and the second start of the real program, are
// end-to-end cases (tests/e2e).
#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_platform.h"

namespace qlx {
namespace {

TEST(FolderClaim, OneHolderPerFolderWhichALaterClaimIsToldOf) {
  test::TempDir dir{"qlx-claim"};
  const std::string folder = (dir / "Jogos Ação/Tirvalo Valkren");
  const std::string other = (dir / "Outro Jogo");

  ClaimResult first = ClaimProgramFolder(folder);
  ASSERT_NE(first.claim, nullptr);
  const ClaimResult second = ClaimProgramFolder(folder);
  EXPECT_EQ(second.claim, nullptr) << "a second claim of a held folder was granted";
  EXPECT_EQ(second.holder, test::CurrentProcessId()) << "the refused claim does not name the holder";

  const ClaimResult elsewhere = ClaimProgramFolder(other);
  EXPECT_NE(elsewhere.claim, nullptr) << "another folder's claim was refused";

  first.claim.reset();
  const ClaimResult again = ClaimProgramFolder(folder);
  EXPECT_NE(again.claim, nullptr) << "the folder stays held after its claim went";
  EXPECT_EQ(again.holder, 0u);
}

}  // namespace
}  // namespace qlx
