// The order of calls and the message tables of the extraction, against a
// scripted RAR library.
#include "archive/extract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "tests/archive/scripted_library.h"
#include "tests/support/temp_dir.h"

namespace qlx {
namespace {

using test::ScriptedEntry;

// Each test gets a fresh temporary folder, a fake runtime rooted there, a scripted library that
// records its calls as events on that runtime, and the archive path "upd1.rar" inside the folder.
class ExtractCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The archive must exist on disk: the open-failure cases check that it gets deleted, and the
    // missing-archive case removes it to get a different kind of failure.
    test::WriteFile(archive, "rar bytes");
    archive::UseLibraryForTesting(&lib);
  }
  // `lib` is a member that dies with the fixture, so the binding is cleared to keep later tests
  // from reaching a destroyed library.
  void TearDown() override { archive::UseLibraryForTesting(nullptr); }

  // Runs the extraction; true when it raised a failure with a message for the
  // player, which is recorded as the event "raise:<message>".
  bool Run(std::int32_t mode, const std::string& password = "") {
    // Only ExtractionFailure is caught here; any other Failure or ProgramEnded reaches the test,
    // which is how the cases without a player message check the failure's kind.
    try {
      qlx::archive::ExtractArchive(mode, archive, password);
    } catch (const archive::ExtractionFailure& f) {
      // A disk-full failure is recorded as the bytes it needs, for example "no-room:5000" for
      // entries of 3000 and 2000 bytes, instead of its message.
      rt.events.push_back(f.kind() == ErrorKind::DiskFull ? "no-room:" + std::to_string(f.needed_bytes())
                                                          : "raise:" + f.message());
      return true;
    }
    return false;
  }

  // The events of the listing an extraction makes before it writes anything,
  // followed by `walk`.
  std::vector<std::string> AfterListing(const std::vector<std::string>& walk) const {
    // The listing opens in list mode and reads a header. Each entry then takes one process call
    // and one more read, with the last read finding the end, and then a close. With two entries
    // that is seven events.
    std::vector<std::string> out = {"lib:open-list", "lib:read"};
    for (const auto& e : lib.entries) {
      out.push_back("lib:process:" + e.name);
      out.push_back("lib:read");
    }
    out.push_back("lib:close");
    out.insert(out.end(), walk.begin(), walk.end());
    return out;
  }

  std::vector<std::string> Events(const std::string& prefix = "") const {
    std::vector<std::string> out;
    for (const auto& e : rt.events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }

  test::TempDir dir{"qlx-unrar"};
  test::FakeRuntime rt{dir.path()};
  test::ScriptedLibrary lib{rt};
  std::string archive = dir / "upd1.rar";
};

TEST_F(ExtractCallsTest, ModesPassTheirOpenModeOperationAndNames) {
  struct Case { std::int32_t mode; unsigned open_mode; int operation; };
  // Each mode is paired with the open mode it must pass and the operation it must give every
  // entry.
  for (const Case c : {Case{0, 1, 2}, Case{1, 1, 1}, Case{2, 0, 0}}) {
    SCOPED_TRACE(c.mode);
    // The scripted library keeps appending across runs, so its recordings are cleared for each
    // case.
    lib.operations.clear();
    lib.dest_paths.clear();
    lib.dest_names.clear();
    lib.entries = {{"Data/a.txt"}, {"b.txt"}};
    EXPECT_FALSE(Run(c.mode));
    EXPECT_EQ(lib.open_mode, c.open_mode);
    if (c.mode == 0) {
      // The entries are listed (skipped) once before anything is written.
      EXPECT_EQ(lib.operations, (std::vector<int>{0, 0, 2, 2}));
      // Mode 0 makes two skip calls (operation 0) while listing. These are dropped from all three
      // recordings so that what remains is only the extraction pass.
      lib.operations.erase(lib.operations.begin(), lib.operations.begin() + 2);
      lib.dest_paths.erase(lib.dest_paths.begin(), lib.dest_paths.begin() + 2);
      lib.dest_names.erase(lib.dest_names.begin(), lib.dest_names.begin() + 2);
    }
    EXPECT_EQ(lib.operations, (std::vector<int>{c.operation, c.operation}));
    if (c.mode == 1) {
      // The destination path is the program folder, never the current folder.
      EXPECT_EQ(lib.dest_paths, (std::vector<std::string>{dir.path(), dir.path()}));
      EXPECT_EQ(lib.dest_names, (std::vector<std::string>{"Data/a.txt", "b.txt"}));
    }
    if (c.mode == 2) {
      EXPECT_EQ(lib.dest_paths, (std::vector<std::string>{"", ""}));
      EXPECT_EQ(lib.dest_names, (std::vector<std::string>{"", ""}));
    }
    if (c.mode == 0) {
      EXPECT_EQ(lib.dest_paths, (std::vector<std::string>{dir.path(), dir.path()}));
      // Written in the destination's folder under the temporary name, then renamed into place.
      EXPECT_EQ(lib.dest_names, (std::vector<std::string>{InFolder(InFolder(dir.path(), "Data"), ".qlx-part"),
                                                         InFolder(dir.path(), ".qlx-part")}));
      EXPECT_EQ(test::ReadFile(dir / "Data/a.txt"), "data of Data/a.txt");
      EXPECT_EQ(test::ReadFile(dir / "b.txt"), "data of b.txt");
      // Both temporary names are gone after the rename, even though each entry used the same name
      // in its own folder.
      EXPECT_FALSE(test::Exists(lib.dest_names[0]));
      EXPECT_FALSE(test::Exists(lib.dest_names[1]));
    }
  }
  // Mode 0 closes twice (listing and extraction), and modes 1 and 2 once each: 2 + 1 + 1 = 4.
  EXPECT_EQ(lib.closes, 4);
  EXPECT_TRUE(rt.boxes.empty());
}

TEST_F(ExtractCallsTest, PasswordIsSetOnlyWhenGiven) {
  lib.entries = {{"a.txt"}};
  Run(0);
  EXPECT_TRUE(lib.passwords.empty());
  rt.events.clear();
  Run(0, "segredo");
  // Mode 0 opens twice, and the password is set on each open, so it is recorded twice.
  EXPECT_EQ(lib.passwords, (std::vector<std::string>{"segredo", "segredo"}));
  // On each open the password comes right after the open and before the first header read.
  EXPECT_EQ(Events("lib:"), (std::vector<std::string>{"lib:open-list", "lib:password", "lib:read", "lib:process:a.txt",
                                                       "lib:read", "lib:close", "lib:open", "lib:password", "lib:read",
                                                       "lib:process:a.txt", "lib:read", "lib:close"}));
}

TEST_F(ExtractCallsTest, CommentIsShownBeforeTheFirstEntryInEveryMode) {
  // A CRLF and non-ASCII letters are included to show that the comment reaches the box unchanged.
  const std::string comment = "Atualização 7\r\nboa sorte";
  lib.comment = comment;
  lib.entries = {{"a.txt"}};
  for (std::int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    rt.events.clear();
    rt.boxes.clear();
    EXPECT_FALSE(Run(mode));
    ASSERT_EQ(rt.boxes.size(), 1u);
    EXPECT_EQ(rt.boxes[0].text, comment);
    EXPECT_EQ(rt.boxes[0].title, "Comment");
    EXPECT_EQ(rt.boxes[0].icon, MsgIcon::Information);
    // The box comes after the open and before the first header read. Mode 2 opens with
    // "lib:open-list".
    std::vector<std::string> walk = {mode == 2 ? "lib:open-list" : "lib:open", "box:" + comment, "lib:read",
                                     "lib:process:a.txt", "lib:read", "lib:close"};
    if (mode == 0) {
      // In mode 0 the listing pass shows no box; only the extraction's open does.
      walk.insert(walk.begin(), {"lib:open-list", "lib:read", "lib:process:a.txt", "lib:read", "lib:close"});
    }
    EXPECT_EQ(Events(), walk);
  }
  // A comment that was not read whole is not shown.
  lib.comment.reset();
  rt.boxes.clear();
  Run(2);
  EXPECT_TRUE(rt.boxes.empty());
}

TEST_F(ExtractCallsTest, OpenFailureDeletesTheArchiveThenRaisesItsMessage) {
  struct Case { unsigned code; std::string text; };
  // These open codes have a message. Each case checks that the archive is deleted first, that no
  // close follows the failed open, and that no box is shown.
  const Case cases[] = {
      {11, "Não há memória disponível"},
      {12, archive + ": archive header broken"},
      {13, archive + " não é um arquivo .RAR"},
      {15, "Não foi possível abrir " + archive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    test::WriteFile(archive, "x");
    rt.events.clear();
    lib.open_result = c.code;
    EXPECT_TRUE(Run(0));
    // The delete comes before the raise, and there is no "lib:close" because the open produced no
    // handle to close.
    EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open-list", "delete:upd1.rar", "raise:" + c.text}));
    EXPECT_TRUE(rt.boxes.empty()) << "the caller shows the message";
    EXPECT_FALSE(test::Exists(archive));
  }
  EXPECT_FALSE(lib.used_bad_handle);
}

TEST_F(ExtractCallsTest, OpenFailureWithoutMessageIsAFailureOfTheCall) {
  // Codes without a message escape Run as a plain Failure of kind BadArchive, but the archive is
  // still deleted.
  for (unsigned code : {14u, 16u, 20u, 21u, 99u}) {
    SCOPED_TRACE(code);
    test::WriteFile(archive, "x");
    rt.events.clear();
    lib.open_result = code;
    try {
      Run(0);
      ADD_FAILURE() << "returned as if extracted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::BadArchive);
    }
    EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open-list", "delete:upd1.rar"}));
  }
  EXPECT_FALSE(lib.used_bad_handle);
}

TEST_F(ExtractCallsTest, OpenFailureOfAMissingArchiveShowsNothing) {
  // With the file really gone, the same open code gives FileNotFound instead of the message for
  // code 15.
  std::filesystem::remove(archive);
  lib.open_result = archive::ERAR_EOPEN;
  try {
    Run(0);
    ADD_FAILURE() << "returned as if extracted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::FileNotFound);
  }
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_FALSE(lib.used_bad_handle);
}

TEST_F(ExtractCallsTest, EntryFailuresWithAMessageStopTheWalk) {
  struct Case { int code; const char* text; };
  // Entry codes 12 to 19 each map to a fixed English message that stops the walk.
  const Case cases[] = {{12, "CRC error"},        {13, "Bad volume"},        {14, "Unknown archive format"},
                        {15, "Volume open error"}, {16, "File create error"}, {17, "File close error"},
                        {18, "Read error"},        {19, "Write error"}};
  for (const auto& c : cases) {
    for (std::int32_t mode : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(c.code) + " in mode " + std::to_string(mode));
      rt.events.clear();
      test::ScriptedEntry failing{"a.txt", c.code};
      // Mode 2 only skips, so the failure has to be put on the skip result or the walk would never
      // meet it.
      if (mode == 2) failing.skip_result = c.code;  // list mode skips every entry
      lib.entries = {failing, {"b.txt"}};
      EXPECT_TRUE(Run(mode));
      // The walk stops at the failed entry and the archive is closed; it stays on disk.
      const std::vector<std::string> walk = {mode == 2 ? "lib:open-list" : "lib:open", "lib:read",
                                             "lib:process:a.txt", "lib:close", std::string("raise:") + c.text};
      // In mode 0 the listing's skips succeed, so the failure shows up only in the extraction pass
      // after a full listing.
      EXPECT_EQ(Events(), mode == 0 ? AfterListing(walk) : walk);
      EXPECT_TRUE(test::Exists(archive));
    }
    // An extraction whose listing meets the failure stops there, before anything is written.
    rt.events.clear();
    // Here the listing's own skip of a.txt fails, so the extraction never opens the archive and
    // nothing is written.
    lib.entries = {{"a.txt", 0, 0, std::nullopt, true, c.code}, {"b.txt"}};
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open-list", "lib:read", "lib:process:a.txt", "lib:close",
                                                  std::string("raise:") + c.text}));
  }
  EXPECT_FALSE(test::Exists(dir / "a.txt"));
}

TEST_F(ExtractCallsTest, EntryFailuresWithoutMessageLetTheWalkGoOnAndFailTheCall) {
  // These codes have no message: the walk goes on to b.txt, and the call then fails with the code
  // in its text.
  for (int code : {11, 20, 21, 23}) {
    SCOPED_TRACE(code);
    rt.events.clear();
    lib.entries = {{"a.txt", code}, {"b.txt"}};
    try {
      Run(0);
      ADD_FAILURE() << "returned as if extracted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::BadArchive);
      EXPECT_NE(std::string(f.what()).find("code " + std::to_string(code)), std::string::npos) << f.what();
    }
    EXPECT_EQ(Events(), AfterListing({"lib:open", "lib:read", "lib:process:a.txt", "lib:read", "lib:process:b.txt",
                                      "lib:read", "lib:close"}));
    EXPECT_EQ(test::ReadFile(dir / "b.txt"), "data of b.txt");
  }
}

TEST_F(ExtractCallsTest, AnEntryThatNeedsAPasswordSaysTheArchiveIsProtected) {
  // The header does not say so (a library may not), but the entry asks for a password.
  for (int code : {archive::ERAR_MISSING_PASSWORD, archive::ERAR_BAD_PASSWORD}) {
    for (std::int32_t mode : {0, 1}) {
      SCOPED_TRACE(std::to_string(code) + " in mode " + std::to_string(mode));
      rt.events.clear();
      lib.entries = {{"a.txt", code}, {"b.txt"}};
      EXPECT_TRUE(Run(mode));
      EXPECT_EQ(rt.events.back(), "raise:O arquivo " + archive + " está protegido por senha e não pode ser extraído.");
      EXPECT_FALSE(test::Exists(dir / "b.txt"));
    }
  }
  // An open that needs one: the archive goes first, as after every failed open.
  lib.entries.clear();
  // A password code from the open deletes the archive before raising, like the other failed opens.
  lib.open_result = archive::ERAR_MISSING_PASSWORD;
  rt.events.clear();
  EXPECT_TRUE(Run(0));
  EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open-list", "delete:upd1.rar",
                                                "raise:O arquivo " + archive +
                                                    " está protegido por senha e não pode ser extraído."}));
}

TEST_F(ExtractCallsTest, WhatTheListingFindsEndsTheExtractionBeforeAnythingIsWritten) {
  const std::string volume = "raise:" + archive + " é uma parte de um arquivo dividido em volumes e não pode ser extraído sozinho.";
  const std::string protected_ = "raise:O arquivo " + archive + " está protegido por senha e não pode ser extraído.";
  struct Case { const char* what; bool volume; std::vector<test::ScriptedEntry> entries; std::string raised; };
  const Case cases[] = {
      {"volume flag", true, {{"a.txt"}}, volume},
      {"split before", false, {{"a.txt"}, {"b.txt", 0, archive::RHDF_SPLITBEFORE}}, volume},
      {"split after", false, {{"a.txt"}, {"b.txt", 0, archive::RHDF_SPLITAFTER}}, volume},
      {"encrypted entry", false, {{"a.txt"}, {"b.txt", 0, archive::RHDF_ENCRYPTED}}, protected_},
      {"larger than the disk", false, {{"a.txt", 0, 0, 3000}, {"b.txt", 0, 0, 2000}, {"c", 0, archive::RHDF_DIRECTORY, 9000}},
       "no-room:5000"},
  };
  // The a.txt and b.txt entries need 3000 + 2000 = 5000 bytes and the directory's 9000 is not
  // counted. 4999 is one byte short, which gives "no-room:5000".
  rt.free_space = 4999;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rt.events.clear();
    lib.volume = c.volume;
    lib.entries = c.entries;
    lib.operations.clear();
    EXPECT_TRUE(Run(0));
    // Only the expected message is compared as a prefix of the last event.
    EXPECT_EQ(rt.events.back().substr(0, c.raised.size()), c.raised);
    // Every recorded operation is a skip, so each case is decided by the listing alone.
    for (int op : lib.operations) EXPECT_EQ(op, archive::RAR_SKIP) << "nothing is extracted";
    EXPECT_EQ(std::count(rt.events.begin(), rt.events.end(), "lib:open"), 0) << "never opened for extraction";
    EXPECT_FALSE(test::Exists(dir / "a.txt"));
  }
  // Enough room; folders take none; a password that is given opens encrypted entries.
  rt.free_space = std::string("data of a.txt").size();
  lib.volume = false;
  // A directory declaring 2^62 bytes takes no room, and the given password lets the encrypted
  // entry through.
  lib.entries = {{"big", 0, archive::RHDF_DIRECTORY, std::uint64_t{1} << 62}, {"a.txt", 0, archive::RHDF_ENCRYPTED}};
  EXPECT_FALSE(Run(0, "segredo"));
  EXPECT_EQ(test::ReadFile(dir / "a.txt"), "data of a.txt");
}

TEST_F(ExtractCallsTest, ANameTheLibraryCannotGiveWholeIsRefused) {
  // A 1023-character name that the library does not give whole is refused, while the walk still
  // extracts good.txt.
  lib.entries = {{std::string(1023, 'n'), 0, 0, std::nullopt, /*whole_name=*/false}, {"good.txt"}};
  try {
    Run(0);
    ADD_FAILURE() << "returned as if extracted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::BadArchive);
    EXPECT_NE(std::string(f.what()).find("only part of its name"), std::string::npos) << f.what();
  }
  // The listing skips both entries, then the extraction skips the refused one and extracts
  // good.txt.
  EXPECT_EQ(lib.operations, (std::vector<int>{archive::RAR_SKIP, archive::RAR_SKIP, archive::RAR_SKIP,
                                              archive::RAR_EXTRACT}));
  EXPECT_EQ(test::ReadFile(dir / "good.txt"), "data of good.txt");
}

TEST_F(ExtractCallsTest, WalkEndings) {
  // An archive without entries: no entry call, closed, returns.
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open", "lib:read", "lib:close"}));
  rt.events.clear();
  EXPECT_FALSE(Run(0));
  EXPECT_EQ(Events(), AfterListing({"lib:open", "lib:read", "lib:close"}));

  // A first header read that answers 12: no entry processed; "File header broken"
  // (found by the listing, before the extraction opens the archive).
  rt.events.clear();
  // end_status sets what the closing header read returns in place of the archive's end.
  lib.end_status = archive::ERAR_BAD_DATA;
  EXPECT_TRUE(Run(1));
  EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open", "lib:read", "lib:close", "raise:File header broken"}));
  rt.events.clear();
  EXPECT_TRUE(Run(0));
  // In mode 0 the listing meets code 12 first, so the extraction never opens the archive.
  EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open-list", "lib:read", "lib:close", "raise:File header broken"}));

  // Any other end but the archive's end: closed, then a failure of the call.
  for (int status : {13, 16, 21}) {
    rt.events.clear();
    lib.end_status = status;
    lib.entries = {{"a.txt"}};
    EXPECT_THROW(Run(1), Failure) << status;
    EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open", "lib:read", "lib:process:a.txt", "lib:read",
                                                  "lib:close"}));
    rt.events.clear();
    EXPECT_THROW(Run(0), Failure) << status;
    EXPECT_EQ(Events(), (std::vector<std::string>{"lib:open-list", "lib:read", "lib:process:a.txt", "lib:read",
                                                  "lib:close"}))
        << "nothing is written";
    EXPECT_FALSE(test::Exists(dir / "a.txt"));
  }
}

TEST_F(ExtractCallsTest, RefusedEntriesAreSkippedAndFailTheArchive) {
  // A parent-relative name and an absolute name are both refused. Both are named in one failure,
  // and the entry between them is still extracted.
  lib.entries = {{"../x"}, {"good.txt"}, {"/abs"}};
  try {
    Run(0);
    ADD_FAILURE() << "returned as if extracted";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::BadArchive);
    EXPECT_NE(std::string(f.what()).find("../x"), std::string::npos);
    EXPECT_NE(std::string(f.what()).find("/abs"), std::string::npos);
  }
  // Three listing skips are followed by skip, extract, skip in the extraction pass.
  EXPECT_EQ(lib.operations, (std::vector<int>{archive::RAR_SKIP, archive::RAR_SKIP, archive::RAR_SKIP,
                                              archive::RAR_SKIP, archive::RAR_EXTRACT, archive::RAR_SKIP}));
  EXPECT_EQ(test::ReadFile(dir / "good.txt"), "data of good.txt");
}

TEST_F(ExtractCallsTest, MessagesOfUnlistedCodesAreNotRaised) {
  for (std::uint32_t code : {0u, 10u, 14u, 16u, 19u, 20u, 1000u}) {
    // Codes missing from the open table (including 14, 16 and 19) return without raising or
    // showing anything.
    EXPECT_NO_THROW(qlx::archive::ShowOpenError(code, archive)) << code;
  }
  for (std::uint32_t code : {0u, 10u, 11u, 20u, 21u, 1000u}) {
    // The same holds for the process table's unlisted codes; the empty event list proves no box
    // was shown either.
    EXPECT_NO_THROW(qlx::archive::ShowProcessError(code)) << code;
  }
  EXPECT_TRUE(rt.events.empty());
}

// The library may work for a long time without calling back (closing a large
// file it wrote): the window is pumped meanwhile, and a close there ends the
// program once the library has returned, with nothing under the entry's name.
TEST_F(ExtractCallsTest, TheWindowAnswersWhileTheLibraryWritesALargeEntryWithoutCallingBack) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed while the library works" : "left to finish");
    for (const char* name : {"small.txt", "big.pak", "after.txt"}) std::filesystem::remove(dir / name);
    // The pump callback and the writing callback run at the same time (the writer waits for pumps
    // to arrive), so both flags are atomic.
    std::atomic<bool> writing{false};
    std::atomic<int> pumps{0};
    rt.on_pump = [&] {
      // Pumps before the large entry starts writing are not counted.
      if (!writing.load()) return;
      // In the closing case the second pump during the write ends the program; the library still
      // returns before that takes effect.
      if (++pumps == 2 && close) rt.EndProgram(0);
    };
    ScriptedEntry big{"big.pak"};
    // The large entry has 1 MiB of data.
    big.data = std::string(1 << 20, 'b');
    // Silent until the window was pumped twice (or 10 s passed: the window froze).
    bool answered = false;
    big.while_writing = [&] {
      writing = true;
      // The 10-second deadline turns a frozen window into a failed check instead of a hung test.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (pumps.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      answered = pumps.load() >= 2;
    };
    lib.entries = {{"small.txt"}, big, {"after.txt"}};
    if (close) {
      // ExtractArchive is called directly because Run lets ProgramEnded through but would report
      // other failures as a plain result.
      EXPECT_THROW(archive::ExtractArchive(archive::kModeExtract, archive, ""), ProgramEnded);
      EXPECT_FALSE(test::Exists(dir / "big.pak"));
      EXPECT_FALSE(test::Exists(dir / "after.txt"));
      EXPECT_FALSE(test::Exists(dir / ".qlx-part")) << "the entry's temporary stays behind";
    } else {
      EXPECT_FALSE(Run(0));
      EXPECT_EQ(test::ReadFile(dir / "big.pak"), big.data);
      EXPECT_TRUE(test::Exists(dir / "after.txt"));
    }
    // The pump callback captures this iteration's locals by reference, so it is cleared before
    // they go out of scope.
    rt.on_pump = nullptr;
    EXPECT_TRUE(answered) << "no pump while the library wrote the entry";
    // small.txt comes before the large entry, so it is written in both cases.
    EXPECT_TRUE(test::Exists(dir / "small.txt"));
  }
}

}  // namespace
}  // namespace qlx
