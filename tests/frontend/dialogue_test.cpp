// The console dialogue line by line, driven with fakes: the file-name dialogue, the pattern
// expansion and the batch. The engine's own lines and ciphertexts are computed through the
// engine library; everything the front end prints itself is written out here.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "engine_helpers.h"
#include "fakes.h"
#include "frontend/batch.h"
#include "frontend/pattern_list.h"
#include "frontend/source_path.h"

namespace vok::frontend {
namespace {

using testing::Bytes;
using testing::key_lines;
using testing::one_shot;
using testing::sample_bytes;

const std::string opening = "vok stream cipher ver 0.02α\n入力ファイル名を入力してください\n";
const std::string closing = "That's true!\n\nclock=0.250\n処理が終了しました\n<pause>";

// The fake clock's readings, in the order the batch takes them.
const std::string stamp_1 = "1700000000.125";
const std::string stamp_2 = "1700000000.375";
const std::string stamp_3 = "1700000000.625";

std::string reason(int code) { return platform::Error{code, false}.reason(); }

class Dialogue : public ::testing::Test {
protected:
    testing::FakeConsole console;
    testing::FakeFileSystem files;
    testing::FakeClock clock;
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

// Removing ".vok" from "C:.vok/notes.txt" leaves "C:/notes.txt": where a path may start with a
// drive, that is the drive's root, far from the input's folder, and nothing is written there;
// elsewhere "C:" is an ordinary folder.
TEST_F(Dialogue, OutputAtTheRootOfADriveIsRefusedWhereThePlatformHasDrives) {
    for (const bool drives : {true, false}) {
        SCOPED_TRACE(drives ? "drives" : "no drives");
        testing::FakeConsole fresh_console;
        testing::FakeFileSystem fresh_files;
        testing::FakeClock fresh_clock;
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
    std::function<void(testing::FakeFileSystem&)> fault;
    std::optional<std::string> password;
    std::string after_prompt;                 // the whole output after the password prompt
    std::map<std::string, Bytes> files_left;  // every file, with its bytes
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
    return {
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
        {"PasswordOfEightBytes",
         [](auto&) {},
         "12345678",
         head_a + key_lines("12345678", stamp_1) + "a鍵が短すぎます\n",
         {{"./a.txt", data_a}, {"./b.txt", data_b}}},
        {"NoPasswordBeforeEndOfInput",
         [](auto&) {},
         std::nullopt,
         "パスワードが入力されませんでした。\n",
         {{"./a.txt", data_a}, {"./b.txt", data_b}}},
    };
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.title; }

class BatchFailure : public Dialogue, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BatchFailure, EndsWithItsMessageAndLeavesOnlyCompleteFiles) {
    const FailureCase& c = GetParam();
    files.files["./a.txt"] = data_a;
    files.files["./b.txt"] = data_b;
    files.matches["a.txt"] = {"a.txt"};
    files.matches["b.txt"] = {"b.txt"};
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
