// The console dialogue line by line, driven with fakes: the file-name dialogue, the pattern
// expansion and the batch. The cipher's own lines and ciphertexts are computed through the
// cipher library; everything the front end prints itself is written out here.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "fakes.h"
#include "frontend/batch.h"
#include "frontend/pattern_list.h"
#include "frontend/source_path.h"
#include "test_support/cipher_answers.h"

namespace vok::frontend {
namespace {

using test::Bytes;
using test::key_lines;
using test::one_shot;
using test::sample_bytes;

const std::string opening = "vok stream cipher ver 0.02α\n入力ファイル名を入力してください\n";
const std::string closing = "That's true!\n\nclock=0.250\n処理が終了しました\n<pause>";

// The fake clock's readings, in the order the batch takes them.
const std::string stamp_1 = "1700000000.125";
const std::string stamp_2 = "1700000000.375";
const std::string stamp_3 = "1700000000.625";

std::string reason(int code) { return platform::Error{code, false}.reason(); }

class Dialogue : public ::testing::Test {
protected:
    test::FakeConsole console;
    test::FakeFileSystem files;
    test::FakeClock clock;
    Session session{console, files, clock};

    int run(const std::string& line, std::optional<std::string> password = std::nullopt) {
        console.lines.push_back(line);
        if (password) {
            console.words.push_back(password);
        }
        return read_source_path(session);
    }
};

TEST_F(Dialogue, OneFileFromBannerToPause) {
    const Bytes data = sample_bytes(5);
    files.files["./a.txt"] = data;
    files.matches["a.txt"] = {"a.txt"};

    EXPECT_EQ(run("a.txt", "password9"), 0);

    EXPECT_EQ(console.transcript, opening +
                                      "Full path is: /home/user/a.txt\n"
                                      "Directory-path: \"\"\n"
                                      "Source: \"a.txt\"\n"
                                      "a.txt\n"
                                      "a.txt\n"
                                      "a.txt\n"
                                      "sum2=1\n"
                                      "a.txt\n"
                                      "name a.txt \n"
                                      "c./a.txt \n"
                                      "sum=1\n"
                                      "パスワードを入力してください\n"
                                      "name=./a.txt\n"
                                      "fin=./a.txt\n"
                                      "in\n" +
                                      key_lines("password9", stamp_1) + closing);
    EXPECT_EQ(files.files.at("./a.txt"), data);
    EXPECT_EQ(files.files.at("./a.txt.vok"), one_shot("password9", data));
}

// A pattern that ends in a separator and names a folder gets the line that says how to take its
// files, after the no-match line and before the pause. A "\\" that is the second byte of a
// Shift-JIS character ends nothing, and a name that is no folder gets no such line.
struct FolderCase {
    const char* title;
    std::string pattern;
    platform::TextEncoding encoding;
    bool folder_there;
    bool told;
};

TEST_F(Dialogue, TrailingSeparatorOfAFolderIsTold) {
    const FolderCase cases[] = {
        {"slash", "docs/", platform::TextEncoding::utf8, true, true},
        {"backslash", "docs\\", platform::TextEncoding::utf8, true, true},
        {"backslash in Shift-JIS", "docs\\", platform::TextEncoding::shift_jis, true, true},
        {"second byte of a character", "sub\x95\x5c", platform::TextEncoding::shift_jis, true, false},
        {"no folder there", "docs/", platform::TextEncoding::utf8, false, false},
        {"no separator at the end", "docs", platform::TextEncoding::utf8, true, false},
    };
    for (const FolderCase& c : cases) {
        test::FakeConsole tried;
        tried.typed_encoding = c.encoding;
        tried.lines.push_back(c.pattern);
        test::FakeFileSystem folders;
        if (c.folder_there) {
            folders.directories.insert(c.pattern);
        }
        Session trying{tried, folders, clock};

        EXPECT_EQ(read_source_path(trying), 1) << c.title;

        const std::string no_match = "カレント ディレクトリにはファイルは存在しません。 " + c.pattern + "\n";
        const std::string told =
            c.pattern + " はフォルダです。中のファイルを処理するには " + c.pattern + "* と入力してください\n";
        EXPECT_TRUE(tried.transcript.ends_with(no_match + (c.told ? told : "") + "<pause>sum=0\n"))
            << c.title << ": " << tried.transcript;
    }
}

// The console's encoding decides how the entered text is read: in Shift-JIS the second byte of
// "表" (0x95 0x5C) ends no directory part; byte by byte, as UTF-8 reads it, it would.
TEST_F(Dialogue, ShiftJisNameAfterAFolderIsSplitByCharacters) {
    const Bytes data = sample_bytes(7);
    const std::string typed = "sub\\\x95\x5c.txt";
    files.files["sub/\x95\x5c.txt"] = data;
    files.matches[typed] = {"\x95\x5c.txt"};
    console.typed_encoding = platform::TextEncoding::shift_jis;

    EXPECT_EQ(run(typed, "password9"), 0);

    EXPECT_EQ(console.transcript,
              opening + "Full path is: /home/user/" + typed + "\nDirectory-path: \"sub\"\n" + "Source: \"" +
                  typed + "\"\n" + typed + "\n" + typed + "\n" + typed + "\nsum2=1\n" + typed +
                  "\nname \x95\x5c.txt \ncsub/\x95\x5c.txt \nsum=1\n" +
                  "パスワードを入力してください\nname=sub/\x95\x5c.txt\nfin=sub/\x95\x5c.txt\nin\n" +
                  key_lines("password9", stamp_1) + closing);
    EXPECT_EQ(files.files.at("sub/\x95\x5c.txt.vok"), one_shot("password9", data));

    test::FakeConsole utf8_console;
    Session byte_wise{utf8_console, files, clock};
    utf8_console.lines.push_back(typed);
    EXPECT_EQ(read_source_path(byte_wise), 1);
    EXPECT_NE(utf8_console.transcript.find("Directory-path: \"sub\\\x95\"\n"), std::string::npos);
}

// Removing ".vok" from "C:.vok/notes.txt" leaves "C:/notes.txt": where a path may start with a
// drive, that is the drive's root, far from the input's folder, and nothing is written there;
// elsewhere "C:" is an ordinary folder.
TEST_F(Dialogue, OutputAtTheRootOfADriveIsRefusedWhereThePlatformHasDrives) {
    for (const bool drives : {true, false}) {
        SCOPED_TRACE(drives ? "drives" : "no drives");
        test::FakeConsole fresh_console;
        test::FakeFileSystem fresh_files;
        test::FakeClock fresh_clock;
        Session fresh{fresh_console, fresh_files, fresh_clock};
        fresh_files.drives = drives;
        fresh_files.files["C:.vok/notes.txt"] = sample_bytes(40);
        fresh_files.matches["C:.vok/notes.txt"] = {"notes.txt"};
        fresh_console.lines.emplace_back("C:.vok/notes.txt");
        fresh_console.words.emplace_back("password9");

        const int status = read_source_path(fresh);

        const std::string refusal =
            "出力ファイル C:/notes.txt.out は入力ファイル C:.vok/notes.txt のフォルダの外になるため作成しません\n";
        EXPECT_EQ(fresh_console.transcript.find(refusal) != std::string::npos, drives)
            << fresh_console.transcript;
        EXPECT_EQ(fresh_files.files.contains("C:/notes.txt.out"), !drives);
        EXPECT_EQ(status, drives ? 1 : 0);
    }
}

TEST_F(Dialogue, RepeatedPatternsListTheFileTwiceAndTheClockCountsFromTheLastFile) {
    files.files["./a.txt"] = sample_bytes(40, 1);
    files.files["./b.vok.txt"] = sample_bytes(70, 2);
    files.matches["*.txt"] = {"a.txt", "b.vok.txt"};
    files.matches["a.txt"] = {"a.txt"};

    EXPECT_EQ(run("*.txt?a.txt", "password9"), 0);

    EXPECT_EQ(console.transcript, opening +
                                      "Full path is: /home/user/*.txt?a.txt\n"
                                      "Directory-path: \"\"\n"
                                      "Source: \"*.txt?a.txt\"\n"
                                      "*.txt?a.txt\n"
                                      "*.txt?a.txt\n"
                                      "*.txt\n"
                                      "a.txt\n"
                                      "sum2=2\n"
                                      "*.txt\n"
                                      "name a.txt \n"
                                      "b./b.vok.txt a.txt\n"
                                      "name a.txt \n"
                                      "c./a.txt \n"
                                      "c./b.vok.txt \n"
                                      "c./a.txt \n"
                                      "sum=3\n"
                                      "パスワードを入力してください\n"
                                      "name=./a.txt\nfin=./a.txt\nin\n" +
                                      key_lines("password9", stamp_1) +
                                      "name=./b.vok.txt\nfin=./b.vok.txt\nout\n" +
                                      key_lines("password9", stamp_2) + "name=./a.txt\nfin=./a.txt\nin\n" +
                                      key_lines("password9", stamp_3) + closing);
    EXPECT_EQ(files.files.at("./a.txt.vok"), one_shot("password9", sample_bytes(40, 1)));
    EXPECT_EQ(files.files.at("./b.txt.out"), one_shot("password9", sample_bytes(70, 2)));
}

// Unlike one input listed twice, two inputs with one output name (the first ".vok" cut from
// each) would have the second replace what the first one wrote.
TEST_F(Dialogue, SecondInputWithTheOutputNameOfTheFirstIsRefused) {
    const Bytes sealed_1 = sample_bytes(40, 1);
    const Bytes sealed_2 = sample_bytes(70, 2);
    files.files["./a.txt.vok"] = sealed_1;
    files.files["./a.vok.txt"] = sealed_2;
    files.matches["a.txt.vok"] = {"a.txt.vok"};
    files.matches["a.vok.txt"] = {"a.vok.txt"};

    EXPECT_EQ(run("a.txt.vok?a.vok.txt", "password9"), 1);

    const std::string prompt = "パスワードを入力してください\n";
    const std::size_t at = console.transcript.find(prompt);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(console.transcript.substr(at + prompt.size()),
              "name=./a.txt.vok\nfin=./a.txt.vok\nout\n" + key_lines("password9", stamp_1) +
                  "name=./a.vok.txt\nfin=./a.vok.txt\n"
                  "出力ファイル ./a.txt.out はこの処理で入力ファイル ./a.txt.vok から作成済みです。"
                  "入力ファイル ./a.vok.txt の出力で置き換えないため処理を中止しました\n<pause>");
    EXPECT_EQ(files.files, (std::map<std::string, Bytes>{{"./a.txt.vok", sealed_1},
                                                         {"./a.vok.txt", sealed_2},
                                                         {"./a.txt.out", one_shot("password9", sealed_1)}}));
}

// a.txt.vok is made from a.txt, then read as an input of the same batch while it still waits for
// its name: it is named first, so that what is read is the new output whole, not the old file
// under that name.
TEST_F(Dialogue, OutputWaitingForItsNameIsNamedBeforeItIsRead) {
    const Bytes data = sample_bytes(100, 1);
    files.window = true;
    files.files["./a.txt"] = data;
    files.files["./a.txt.vok"] = sample_bytes(30, 2);  // from an earlier batch
    files.matches["a.txt"] = {"a.txt"};
    files.matches["a.txt.vok"] = {"a.txt.vok"};

    EXPECT_EQ(run("a.txt?a.txt.vok", "password9"), 0);

    // Encrypted and decrypted with one password: the plaintext again.
    EXPECT_EQ(files.files,
              (std::map<std::string, Bytes>{
                  {"./a.txt", data}, {"./a.txt.vok", one_shot("password9", data)}, {"./a.txt.out", data}}));
    EXPECT_TRUE(files.unnamed.empty());
}

// A folder that cannot be listed may hold the files: the batch ends there, with the reason,
// before the password and before any file of the patterns found so far.
TEST_F(Dialogue, ListingThatFailsEndsTheBatchWithItsReason) {
    files.files["./a.txt"] = sample_bytes(5);
    files.matches["a.txt"] = {"a.txt"};
    files.listing_fails["*.txt"] = EMFILE;

    EXPECT_EQ(run("a.txt?*.txt", "password9"), 1);

    EXPECT_EQ(console.transcript, opening +
                                      "Full path is: /home/user/a.txt?*.txt\n"
                                      "Directory-path: \"\"\nSource: \"a.txt?*.txt\"\na.txt?*.txt\n"
                                      "a.txt?*.txt\na.txt\n*.txt\nsum2=2\na.txt\nname a.txt \n*.txt\n"
                                      "パターン *.txt のフォルダの一覧を読み込めません (" +
                                      reason(EMFILE) + ")\n<pause>");
    EXPECT_EQ(console.words.size(), 1u) << "the password was asked for";
    EXPECT_FALSE(files.files.contains("./a.txt.vok"));
}

TEST_F(Dialogue, ExpansionTraceOfThreeMatches) {
    session.dir_prefix = "./";
    session.pattern_slots = {"*.txt"};
    files.matches["*.txt"] = {"a.txt", "b.txt", "c.txt"};

    EXPECT_EQ(expand_patterns(session, 1), std::optional<std::size_t>(3));

    EXPECT_EQ(console.transcript, "*.txt\nname a.txt \nb./b.txt b./c.txt c./a.txt \nc./b.txt \nc./c.txt \n");
    EXPECT_EQ(session.file_slots, (std::vector<std::string>{"./a.txt", "./b.txt", "./c.txt"}));
}

// A name the console's code page cannot spell is left out by the listing: told at its pattern,
// and the batch ends before the password, as it would have skipped that file in silence.
TEST_F(Dialogue, NamesTheDialogueCannotSpellEndTheBatchBeforeAnythingIsMade) {
    struct Case {
        const char* entry;
        std::map<std::string, std::vector<std::string>> matches;
        std::map<std::string, std::size_t> unspellable;
        std::string listing;  // from the pattern lines on, up to the count
    };
    const std::string told =
        " に一致する名前のうち %d 個は、このコンソールの文字コードで表せないため処理できません。"
        "処理を中止しました (UTF-8 で処理するには chcp 65001 を実行してから起動してください)\n<pause>";
    const auto message = [&told](const std::string& pattern, const char* count) {
        std::string text = pattern + told;
        return text.replace(text.find("%d"), 2, count);
    };
    const std::vector<Case> cases{
        {"*.txt",
         {{"*.txt", {"b.txt"}}},
         {{"*.txt", 1}},
         "*.txt\n" + message("*.txt", "1") + "name b.txt \nc./b.txt \nsum=1\n"},
        {"*.txt", {}, {{"*.txt", 2}}, "*.txt\n" + message("*.txt", "2") + "sum=0\n"},
        {"a.txt?*.dat",
         {{"a.txt", {"a.txt"}}, {"*.dat", {"x.dat"}}},
         {{"*.dat", 3}},
         "a.txt\nname a.txt \n*.dat\n" + message("*.dat", "3") +
             "name x.dat \nc./a.txt \nc./x.dat \nsum=2\n"},
    };
    for (const Case& c : cases) {
        test::FakeConsole console_;
        test::FakeFileSystem files_;
        Session session_{console_, files_, clock};
        files_.matches = c.matches;
        files_.unspellable = c.unspellable;
        for (const auto& [pattern, names] : c.matches)
            for (const std::string& name : names) files_.files["./" + name] = sample_bytes(4);
        const std::map<std::string, Bytes> before = files_.files;
        console_.lines.push_back(c.entry);
        console_.words.emplace_back("password9");

        EXPECT_EQ(read_source_path(session_), 1) << c.entry;

        EXPECT_TRUE(console_.transcript.ends_with(c.listing)) << c.entry << "\n" << console_.transcript;
        EXPECT_EQ(console_.words.size(), 1U) << "the password was asked for: " << c.entry;
        EXPECT_EQ(files_.files, before) << c.entry;
    }
}

TEST_F(Dialogue, LaterPatternsAreJoinedToThePrefixOfTheWholeText) {
    files.matches["sub/*.txt"] = {"a.txt"};
    files.matches["x.txt"] = {"x.txt"};
    files.files["sub/a.txt"] = sample_bytes(3);
    files.files["x.txt"] = sample_bytes(3);

    EXPECT_EQ(run("sub/*.txt?x.txt", "password9"), 1);

    EXPECT_EQ(session.file_slots, (std::vector<std::string>{"sub/a.txt", "sub/x.txt"}));
    EXPECT_TRUE(
        console.transcript.ends_with("name=sub/x.txt\nfin=sub/x.txt\n入力ファイルがありません\n<pause>"));
    EXPECT_EQ(files.files.at("sub/a.txt.vok"), one_shot("password9", sample_bytes(3)));
}

TEST_F(Dialogue, DoubleSlashStarBecomesTheRootWithPrefixSlash) {
    files.matches["/*"] = {"bin"};
    files.directories.insert("/bin");

    EXPECT_EQ(run("//*", "password9"), 1);

    EXPECT_EQ(files.searched, std::vector<std::string>{"/*"});
    EXPECT_EQ(console.transcript,
              opening +
                  "Full path is: //*\n"
                  "Directory-path: \"/\"\n"
                  "Source: \"/*\"\n"
                  "/*\n"
                  "/*\n"
                  "/*\n"
                  "sum2=1\n"
                  "/*\n"
                  "name bin \n"
                  "c/bin \n"
                  "sum=1\n"
                  "パスワードを入力してください\n"
                  "name=/bin\nfin=/bin\n入力ファイルがありません\n"
                  "入力ファイル /bin はフォルダです。フォルダは暗号化も復号もしません\n<pause>");
}

TEST_F(Dialogue, QuestionMarkAloneIsOneEmptyPatternThatMatchesNothing) {
    EXPECT_EQ(run("?"), 1);

    EXPECT_TRUE(files.searched.empty());
    EXPECT_EQ(console.transcript, opening +
                                      "Full path is: /home/user/?\n"
                                      "Directory-path: \"\"\n"
                                      "Source: \"?\"\n"
                                      "?\n"
                                      "?\n"
                                      "\n"
                                      "sum2=1\n"
                                      "\n"
                                      "カレント ディレクトリにはファイルは存在しません。 \n<pause>"
                                      "sum=0\n");
}

TEST_F(Dialogue, EmptyLineIsRefusedWithoutPause) {
    EXPECT_EQ(run(""), 1);

    EXPECT_EQ(console.transcript, opening +
                                      "Full path is: /home/user/\n"
                                      "Directory-path: \"\"\n"
                                      "Source: \"\"\n"
                                      "\n"
                                      "ファイル名が入力されませんでした。\n"
                                      "カレント以外のファイルの入力はフルパス指定で入力してください。\n");
}

TEST_F(Dialogue, InvalidPathDoesNotStopTheDialogueAndNamesGoOutUnconverted) {
    files.paths_invalid = true;
    const std::string name = "\x82\xa0.txt";  // Shift-JIS bytes, not valid UTF-8

    EXPECT_EQ(run(name), 1);

    EXPECT_TRUE(console.transcript.starts_with(opening + "Invalid path\nDirectory-path: \"\"\n"));
    // Every value went through bytes(), never through the text conversion.
    EXPECT_EQ(console.raw, name + name + name + name + "1" + name + name + "0");
}

// A batch of two files, a.txt and b.txt, in which something goes wrong.
struct FailureCase {
    const char* title;
    std::function<void(test::FakeFileSystem&)> fault;
    std::optional<std::string> password;
    std::string after_prompt;                 // the whole output after the password prompt
    std::map<std::string, Bytes> files_left;  // every file, with its bytes
    bool window = false;                      // finished outputs wait for their names
};

const Bytes data_a = sample_bytes(5, 1);
const Bytes data_b = sample_bytes(300000, 2);
const std::string good = "password9";
const std::string head_a = "name=./a.txt\nfin=./a.txt\nin\n";
const std::string head_b = "name=./b.txt\nfin=./b.txt\n";

std::vector<FailureCase> failure_cases() {
    const std::string done_a = head_a + key_lines(good, stamp_1);
    const Bytes out_a = one_shot(good, data_a);
    const Bytes out_b = one_shot(good, data_b);
    const Bytes first_chunk_of_b(out_b.begin(), out_b.begin() + 262144);
    const std::string changed_reason = platform::Error{0, false, platform::NotRegular::none, true}.reason();
    const std::string cycling = R"(wAtSlpf&G1_==\_p*=-]zc6:Du6"ci@:)";
    std::vector<FailureCase> cases{
        {"SecondInputMissing",
         [](auto& fs) { fs.files.erase("./b.txt"); },
         good,
         done_a + head_b + "入力ファイルがありません\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}}},
        {"SecondInputIsADirectory",
         [](auto& fs) {
             fs.files.erase("./b.txt");
             fs.directories.insert("./b.txt");
         },
         good,
         done_a + head_b +
             "入力ファイルがありません\n入力ファイル ./b.txt はフォルダです。フォルダは暗号化も復号もしません\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}}},
        // There, but not to be opened: its name and the reason, or the user would look for a
        // missing file.
        {"SecondInputCannotBeOpened",
         [](auto& fs) { fs.unopenable.insert("./b.txt"); },
         good,
         done_a + head_b + "入力ファイルがありません\n入力ファイル ./b.txt を開けません (" + reason(EACCES) +
             ")\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}},
        {"OutputCannotBeCreated",
         [](auto& fs) { fs.uncreatable.insert("./b.txt.vok"); },
         good,
         done_a + head_b + "in\n出力ファイル ./b.txt.vok を作成できません (" + reason(EACCES) + ")\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}},
        {"OutputIsTheInput",
         [](auto& fs) { fs.aliases["./b.txt.vok"] = "./b.txt"; },
         good,
         done_a + head_b +
             "in\n出力ファイル ./b.txt.vok は入力ファイル ./b.txt と同じファイルです。"
             "入力ファイルを守るため処理を中止しました\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}},
        {"ReadErrorInTheSecondChunk",
         [](auto& fs) { fs.read_fails_after = 270000; },
         good,
         done_a + head_b + "in\n" + key_lines(good, stamp_2) + "入力ファイル ./b.txt を読み込めません (" +
             reason(EIO) + ")。不完全な出力ファイル ./b.txt.vok は残していません\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}},
        {"WriteError",
         [](auto& fs) { fs.write_fails_after = 100000; },
         good,
         done_a + head_b + "in\n" + key_lines(good, stamp_2) + "出力ファイル ./b.txt.vok に書き込めません (" +
             reason(ENOSPC) + ")。不完全な出力ファイルは残していません\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}},
        {"InputChangedInTheSecondChunk",
         [](auto& fs) {
             fs.read_fails_after = 270000;
             fs.read_fault_is_change = true;
         },
         good,
         done_a + head_b + "in\n" + key_lines(good, stamp_2) + "入力ファイル ./b.txt を読み込めません (" +
             changed_reason +
             ")。不完全な出力ファイル ./b.txt.vok は残していません\n"
             "入力ファイル ./b.txt は読み込み中に変更されました\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}},
        // The first chunk is written while the second is read: a failed write still comes
        // first, as it did.
        {"WriteErrorThenReadError",
         [](auto& fs) {
             fs.write_fails_after = 100000;
             fs.read_fails_after = 270000;
         },
         good,
         done_a + head_b + "in\n" + key_lines(good, stamp_2) + "出力ファイル ./b.txt.vok に書き込めません (" +
             reason(ENOSPC) + ")。不完全な出力ファイルは残していません\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}},
        {"ErrorAtClose",
         [](auto& fs) { fs.commit_fails = true; },
         good,
         done_a + "出力ファイル ./a.txt.vok に書き込めません (" + reason(EIO) +
             ")。不完全な出力ファイルは残していません\n<pause>",
         {{"./a.txt", data_a}, {"./b.txt", data_b}}},
        // An unfinished output that cannot be removed: no message says that nothing was left.
        {"ReadErrorWithTheOutputLeft",
         [](auto& fs) {
             fs.read_fails_after = 270000;
             fs.removal_fails = true;
         },
         good,
         done_a + head_b + "in\n" + key_lines(good, stamp_2) + "入力ファイル ./b.txt を読み込めません (" +
             reason(EIO) +
             ")。不完全な出力ファイル ./b.txt.vok を削除できず、隠しファイルとして残っています\n<pause>",
         {{"./a.txt", data_a},
          {"./a.txt.vok", out_a},
          {"./b.txt", data_b},
          {"./b.txt.vok.left", first_chunk_of_b}}},
        {"WriteErrorWithTheOutputLeft",
         [](auto& fs) {
             fs.write_fails_after = 100000;
             fs.removal_fails = true;
         },
         good,
         done_a + head_b + "in\n" + key_lines(good, stamp_2) + "出力ファイル ./b.txt.vok に書き込めません (" +
             reason(ENOSPC) + ")。不完全な出力ファイルを削除できず、隠しファイルとして残っています\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}, {"./b.txt.vok.left", {}}}},
        {"ErrorAtCloseWithTheOutputLeft",
         [](auto& fs) {
             fs.commit_fails = true;
             fs.removal_fails = true;
         },
         good,
         done_a + "出力ファイル ./a.txt.vok に書き込めません (" + reason(EIO) +
             ")。不完全な出力ファイルを削除できず、隠しファイルとして残っています\n<pause>",
         {{"./a.txt", data_a}, {"./b.txt", data_b}, {"./a.txt.vok.left", out_a}}},
        // Named, but its folder could not be flushed: the name might not survive a power cut.
        {"FolderFlushFailsAfterTheName",
         [](auto& fs) { fs.folder_flush_fails = true; },
         good,
         done_a + "出力ファイル ./a.txt.vok のフォルダに書き込めません (" + reason(EIO) +
             ")。出力ファイルは作成しましたが、電源が切れると失われることがあります\n<pause>",
         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}},
        {"PasswordOfEightBytes",
         [](auto&) {},
         "12345678",
         head_a + key_lines("12345678", stamp_1) + "a鍵が短すぎます\n",
         {{"./a.txt", data_a}, {"./b.txt", data_b}}},
        // Its rekeys come back to a state already checked: refused before anything is written.
        {"PasswordWhoseRekeysGoRound",
         [](auto&) {},
         cycling,
         head_a + key_lines(cycling, stamp_1) +
             "このパスワードからは鍵を作れません。別のパスワードを選んでください\n",
         {{"./a.txt", data_a}, {"./b.txt", data_b}}},
        {"NoPasswordBeforeEndOfInput",
         [](auto&) {},
         std::nullopt,
         "パスワードが入力されませんでした。\n",
         {{"./a.txt", data_a}, {"./b.txt", data_b}}},
    };
    // An output name that holds no regular file is refused, each kind told by its own name.
    struct Held {
        const char* title;
        platform::NotRegular kind;
        const char* told;
    };
    for (const Held& held : {Held{"OutputIsASymlink", platform::NotRegular::symlink, "シンボリックリンク"},
                             Held{"OutputIsADirectory", platform::NotRegular::directory, "ディレクトリ"},
                             Held{"OutputIsAFifo", platform::NotRegular::fifo, "名前付きパイプ (FIFO) "},
                             Held{"OutputIsASocket", platform::NotRegular::socket, "ソケット"},
                             Held{"OutputIsADevice", platform::NotRegular::device, "デバイス"}}) {
        cases.push_back({held.title,
                         [kind = held.kind](auto& fs) { fs.not_regular["./b.txt.vok"] = kind; },
                         good,
                         done_a + head_b + "in\n出力ファイル ./b.txt.vok は" + held.told +
                             "です。通常のファイル以外は置き換えないため処理を中止しました\n<pause>",
                         {{"./a.txt", data_a}, {"./a.txt.vok", out_a}, {"./b.txt", data_b}}});
    }
    return cases;
}

// With the window, the outputs finished before a failure are named before it is told. A failure
// to name one comes when the window closes, at the end, and the second output, finished after it,
// goes with it; a folder that cannot be flushed is told once both have their names.
std::vector<FailureCase> windowed_failure_cases() {
    std::vector<FailureCase> cases = failure_cases();
    std::erase_if(cases, [](const FailureCase& c) {
        const std::string_view title(c.title);
        return title.starts_with("ErrorAtClose") || title == "FolderFlushFailsAfterTheName";
    });
    const std::string both_done =
        head_a + key_lines(good, stamp_1) + head_b + "in\n" + key_lines(good, stamp_2);
    cases.push_back({"FolderFlushFailsAfterTheNames",
                     [](auto& fs) { fs.folder_flush_fails = true; },
                     good,
                     both_done + "出力ファイル ./a.txt.vok のフォルダに書き込めません (" + reason(EIO) +
                         ")。出力ファイルは作成しましたが、電源が切れると失われることがあります\n<pause>",
                     {{"./a.txt", data_a},
                      {"./a.txt.vok", one_shot(good, data_a)},
                      {"./b.txt", data_b},
                      {"./b.txt.vok", one_shot(good, data_b)}}});
    cases.push_back({"ErrorAtClose",
                     [](auto& fs) { fs.commit_fails = true; },
                     good,
                     both_done + "出力ファイル ./a.txt.vok に書き込めません (" + reason(EIO) +
                         ")。不完全な出力ファイルは残していません\n<pause>",
                     {{"./a.txt", data_a}, {"./b.txt", data_b}}});
    cases.push_back(
        {"ErrorAtCloseWithTheOutputLeft",
         [](auto& fs) {
             fs.commit_fails = true;
             fs.removal_fails = true;
         },
         good,
         both_done + "出力ファイル ./a.txt.vok に書き込めません (" + reason(EIO) +
             ")。不完全な出力ファイルを削除できず、隠しファイルとして残っています\n<pause>",
         {{"./a.txt", data_a}, {"./b.txt", data_b}, {"./a.txt.vok.left", one_shot(good, data_a)}}});
    // The same when the next input is a folder: the failure to name comes first, alone.
    cases.push_back({"ErrorAtCloseBeforeAFolderInput",
                     [](auto& fs) {
                         fs.commit_fails = true;
                         fs.files.erase("./b.txt");
                         fs.directories.insert("./b.txt");
                     },
                     good,
                     head_a + key_lines(good, stamp_1) + head_b +
                         "出力ファイル ./a.txt.vok に書き込めません (" + reason(EIO) +
                         ")。不完全な出力ファイルは残していません\n<pause>",
                     {{"./a.txt", data_a}}});
    for (FailureCase& c : cases) {
        c.window = true;
    }
    return cases;
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.title; }

class BatchFailure : public Dialogue, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BatchFailure, EndsWithItsMessageAndLeavesOnlyCompleteFiles) {
    const FailureCase& c = GetParam();
    files.files["./a.txt"] = data_a;
    files.files["./b.txt"] = data_b;
    files.matches["a.txt"] = {"a.txt"};
    files.matches["b.txt"] = {"b.txt"};
    files.window = c.window;
    c.fault(files);

    EXPECT_EQ(run("a.txt?b.txt", c.password), 1);

    const std::string prompt = "パスワードを入力してください\n";
    const std::size_t at = console.transcript.find(prompt);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(console.transcript.substr(at + prompt.size()), c.after_prompt);
    EXPECT_EQ(files.files, c.files_left);
}

INSTANTIATE_TEST_SUITE_P(Table, BatchFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.title); });
INSTANTIATE_TEST_SUITE_P(Window, BatchFailure, ::testing::ValuesIn(windowed_failure_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.title); });

// The password typed unseen at a terminal: asked twice when the batch encrypts anything, so that
// a slip never locks a file under a key nobody knows; once when it only decrypts, where a slip
// shows in the output.
struct ConfirmCase {
    const char* title;
    std::string line;
    std::map<std::string, Bytes> inputs;  // each in the current folder, found by its own name
    std::vector<std::optional<std::string>> words;
    int status;
    std::string dialogue;                     // the whole output
    std::map<std::string, Bytes> files_left;  // every file, with its bytes
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.title; }

const std::string password_prompt = "パスワードを入力してください\n";
const std::string again_prompt = "確認のため、パスワードをもう一度入力してください\n";

// The file-name dialogue up to the file count, for a name of the current folder that matches
// itself.
std::string listing_of(const std::string& name) {
    return opening + "Full path is: /home/user/" + name + "\nDirectory-path: \"\"\nSource: \"" + name +
           "\"\n" + name + "\n" + name + "\n" + name + "\nsum2=1\n" + name + "\nname " + name + " \nc./" +
           name + " \nsum=1\n";
}

std::vector<ConfirmCase> confirm_cases() {
    const std::string listing_of_two = opening +
                                       "Full path is: /home/user/a.txt.vok?b.txt\n"
                                       "Directory-path: \"\"\n"
                                       "Source: \"a.txt.vok?b.txt\"\n"
                                       "a.txt.vok?b.txt\n"
                                       "a.txt.vok?b.txt\n"
                                       "a.txt.vok\n"
                                       "b.txt\n"
                                       "sum2=2\n"
                                       "a.txt.vok\n"
                                       "name a.txt.vok \n"
                                       "b.txt\n"
                                       "name b.txt \n"
                                       "c./a.txt.vok \n"
                                       "c./b.txt \n"
                                       "sum=2\n";
    const Bytes plain = sample_bytes(50, 5);
    const Bytes sealed = sample_bytes(60, 6);
    const std::string encrypt_a = "name=./a.txt\nfin=./a.txt\nin\n";
    const std::string differ = "パスワードが一致しません。ファイルは作成していません\n";
    const std::string too_short = "a鍵が短すぎます\n";
    return {
        {"SameTwiceEncrypts",
         "a.txt",
         {{"a.txt", plain}},
         {good, good},
         0,
         listing_of("a.txt") + password_prompt + again_prompt + encrypt_a + key_lines(good, stamp_1) +
             closing,
         {{"./a.txt", plain}, {"./a.txt.vok", one_shot(good, plain)}}},
        // One byte off at the end, the same length: only the whole word compared tells.
        {"SecondDiffersCreatesNothing",
         "a.txt",
         {{"a.txt", plain}},
         {good, "password8"},
         1,
         listing_of("a.txt") + password_prompt + again_prompt + differ,
         {{"./a.txt", plain}}},
        {"SecondMissingCreatesNothing",
         "a.txt",
         {{"a.txt", plain}},
         {good, std::nullopt},
         1,
         listing_of("a.txt") + password_prompt + again_prompt + "パスワードが入力されませんでした。\n",
         {{"./a.txt", plain}}},
        {"DecryptOnlyAsksOnce",
         "a.txt.vok",
         {{"a.txt.vok", sealed}},
         {good},
         0,
         listing_of("a.txt.vok") + password_prompt + "name=./a.txt.vok\nfin=./a.txt.vok\nout\n" +
             key_lines(good, stamp_1) + closing,
         {{"./a.txt.vok", sealed}, {"./a.txt.out", one_shot(good, sealed)}}},
        // The first file only decrypts, the second encrypts: the list decides, before any file.
        {"AnEncryptedFileLaterInTheListAsksTwice",
         "a.txt.vok?b.txt",
         {{"a.txt.vok", sealed}, {"b.txt", plain}},
         {good, "password8"},
         1,
         listing_of_two + password_prompt + again_prompt + differ,
         {{"./a.txt.vok", sealed}, {"./b.txt", plain}}},
        // The length rule is told before the second prompt, with the key schedule's message.
        {"EightBytesRefusedBeforeTheSecondPrompt",
         "a.txt",
         {{"a.txt", plain}},
         {"12345678", "12345678"},
         1,
         listing_of("a.txt") + password_prompt + too_short,
         {{"./a.txt", plain}}},
        // Counted as the key schedule counts them: up to the first zero byte.
        {"EightBytesBeforeAZeroByteRefusedBeforeTheSecondPrompt",
         "a.txt",
         {{"a.txt", plain}},
         {std::string("12345678\0abc", 12), std::string("12345678\0abc", 12)},
         1,
         listing_of("a.txt") + password_prompt + too_short,
         {{"./a.txt", plain}}},
        {"NineBytesAreConfirmed",
         "a.txt",
         {{"a.txt", plain}},
         {"123456789", "123456789"},
         0,
         listing_of("a.txt") + password_prompt + again_prompt + encrypt_a + key_lines("123456789", stamp_1) +
             closing,
         {{"./a.txt", plain}, {"./a.txt.vok", one_shot("123456789", plain)}}},
        // Typed once, it is refused where a piped one is: at the file, by the key schedule.
        {"DecryptOnlyTooShortIsToldAtTheFile",
         "a.txt.vok",
         {{"a.txt.vok", sealed}},
         {"12345678"},
         1,
         listing_of("a.txt.vok") + password_prompt + "name=./a.txt.vok\nfin=./a.txt.vok\nout\n" +
             key_lines("12345678", stamp_1) + too_short,
         {{"./a.txt.vok", sealed}}},
    };
}

class PasswordAtATerminal : public Dialogue, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(PasswordAtATerminal, IsConfirmedWhenTheBatchEncrypts) {
    const ConfirmCase& c = GetParam();
    console.terminal = true;
    for (const auto& [name, data] : c.inputs) {
        files.files["./" + name] = data;
        files.matches[name] = {name};
    }
    console.words.assign(c.words.begin(), c.words.end());

    EXPECT_EQ(run(c.line), c.status);

    EXPECT_EQ(console.transcript, c.dialogue);
    EXPECT_EQ(files.files, c.files_left);
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordAtATerminal, ::testing::ValuesIn(confirm_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.title); });

// Something gives way inside the program in the middle of a batch (memory runs out): the files
// finished before it get their names before the failure goes on to be told, or they would be
// lost with the window.
TEST_F(Dialogue, FailureThatUnwindsTheBatchNamesTheFinishedFilesFirst) {
    const Bytes finished = sample_bytes(3000);
    files.files["./a.txt"] = finished;
    files.files["./b.txt"] = sample_bytes(10);
    files.matches["*.txt"] = {"a.txt", "b.txt"};
    files.window = true;
    files.open_throws = "./b.txt";

    EXPECT_THROW(run("*.txt", "password9"), std::runtime_error);

    EXPECT_TRUE(files.unnamed.empty()) << "the window was not closed";
    ASSERT_TRUE(files.files.contains("./a.txt.vok"));
    EXPECT_EQ(files.files["./a.txt.vok"].size(), finished.size());
    EXPECT_FALSE(files.files.contains("./b.txt.vok"));
}

// The chunk rule: however the input arrives, byte n meets keystream byte n.
struct ChunkCase {
    std::size_t size;
    std::size_t piece;  // the most one read returns; 0 for whole chunks
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.size << " bytes, reads of " << c.piece; }

class ChunkRule : public Dialogue, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkRule, ShortReadsGiveTheKeystreamOfOneShot) {
    const Bytes data = sample_bytes(GetParam().size, 7);
    files.files["./d.bin"] = data;
    files.matches["d.bin"] = {"d.bin"};
    files.read_piece = GetParam().piece;

    ASSERT_EQ(run("d.bin", good), 0);

    EXPECT_EQ(files.files.at("./d.bin"), data);
    EXPECT_EQ(files.files.at("./d.bin.vok"), one_shot(good, data));
}

INSTANTIATE_TEST_SUITE_P(Table, ChunkRule,
                         ::testing::Values(ChunkCase{0, 0}, ChunkCase{5, 0}, ChunkCase{262144, 0},
                                           ChunkCase{262145, 0}, ChunkCase{600001, 1000},
                                           ChunkCase{262145, 262143}, ChunkCase{70000, 7},
                                           ChunkCase{524288, 4096}),
                         [](const auto& param_info) {
                             return "size" + std::to_string(param_info.param.size) + "_piece" +
                                    std::to_string(param_info.param.piece);
                         });

// A file that grows while it is read (a log being written, a terminal after its end-of-file
// key): the first end of input ends the file. The output is exactly the bytes read up to there,
// each meeting its own keystream byte, so it decrypts; what came later is not read.
class InputEnd : public Dialogue, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(InputEnd, DataAfterTheFirstEndIsNotRead) {
    const Bytes first = sample_bytes(GetParam(), 3);
    files.files["./g.log"] = first;
    files.growth["./g.log"] = {sample_bytes(262144 + 33, 4), sample_bytes(1, 6)};
    files.matches["g.log"] = {"g.log"};

    ASSERT_EQ(run("g.log", good), 0);

    EXPECT_EQ(files.files.at("./g.log.vok"), one_shot(good, first));
    EXPECT_NE(console.transcript.find(closing), std::string::npos);
}

// Below a chunk, exactly a chunk (the end is found by the next read), and a chunk and a bit.
INSTANTIATE_TEST_SUITE_P(Table, InputEnd, ::testing::Values(0, 100, 262144, 262244),
                         [](const auto& param_info) { return "first" + std::to_string(param_info.param); });

}  // namespace
}  // namespace vok::frontend
