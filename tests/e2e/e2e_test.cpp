// The program as a user meets it: the built binary in a fresh directory, the dialogue on
// standard input, the whole output compared (the two timing figures masked) with the exit
// status and every file left behind. The cipher's own trace lines and the ciphertexts are
// computed through the cipher library; everything else is written out as the user sees it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cipher/keyed_kernel.h"
#include "e2e_support.h"
#include "run_binary.h"
#include "test_support/cipher_answers.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* title;
    std::vector<Entry> before;
    std::string input;   // "{dir}" stands for the directory of the run
    std::string output;  // also "{dir}", and "{key:PASSWORD}"; timing figures as "#"
    int status;
    std::vector<Entry> after;
    std::optional<rlim_t> file_size_limit{};  // for the program, in bytes
    const char* root_only = nullptr;          // why the case can run only as root
    std::string err{};                        // all of standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

const std::string pw = "password9";

std::vector<Case> cases() {
    const std::string a = data(5, 1);
    const std::string b = data(40, 2);
    // Together longer than the 259 bytes the entered line once had, and each name under NAME_MAX.
    const std::string long_a(120, 'a');
    const std::string long_b(120, 'b');
    const std::string long_dir = long_a + "/" + long_b + "/" + std::string(120, 'c');
    const std::string a_head =
        opening +
        "Full path is: {dir}/a.txt\nDirectory-path: \"\"\nSource: \"a.txt\"\na.txt\na.txt\na.txt\nsum2=1\n"
        "a.txt\nname a.txt \nc./a.txt \nsum=1\n";
    const std::string cycling_a = as_text(from_hex(
        "d2e5899d2cbe8b476ce63687bb271964ba63353ef2b6497b85fd6fdb1f47fde5a194271d2298ff5e9d2e58b4f2e43050d56181985c"
        "cad6d506532f"));
    const std::string cycling_b =
        as_text(from_hex("774174536c70662647315f3d3d5c5f702a3d2d5d7a63363a447536226369403a"));
    const std::string unusable = "このパスワードからは鍵を作れません。別のパスワードを選んでください\n";
    // One row a case reads better than one field a line.
    // clang-format off
    return {
        {"EmptyLine", {}, "\n",
         opening + "Full path is: {dir}\nDirectory-path: \"\"\nSource: \"\"\n\n"
                   "ファイル名が入力されませんでした。\nカレント以外のファイルの入力はフルパス指定で入力してください。\n",
         1, {}},
        {"EndOfInputBeforeAnyLine", {}, "",
         opening + "Full path is: {dir}\nDirectory-path: \"\"\nSource: \"\"\n\n"
                   "ファイル名が入力されませんでした。\nカレント以外のファイルの入力はフルパス指定で入力してください。\n",
         1, {}},
        {"PatternsMatchingNothing", {file("a.txt", a)}, "*.bin?zz\n",
         opening + "Full path is: {dir}/*.bin?zz\nDirectory-path: \"\"\nSource: \"*.bin?zz\"\n*.bin?zz\n"
                   "*.bin?zz\n*.bin\nzz\nsum2=2\n"
                   "*.bin\nカレント ディレクトリにはファイルは存在しません。 *.bin\n" +
             pause_line + "zz\nカレント ディレクトリにはファイルは存在しません。 zz\n" + pause_line + "sum=0\n",
         1, {file("a.txt", a)}},
        // A directory named with its trailing slash keeps it in the full path, as a directory
        // was named; no file name follows it, so nothing matches, and a second line says how to
        // take its files.
        {"DirectoryWithItsTrailingSlash", {directory("sub"), file("sub/a.txt", a)}, "sub/\n",
         opening + "Full path is: {dir}/sub/\nDirectory-path: \"sub\"\nSource: \"sub/\"\nsub/\nsub/\nsub/\n"
                   "sum2=1\nsub/\nカレント ディレクトリにはファイルは存在しません。 sub/\n"
                   "sub/ はフォルダです。中のファイルを処理するには sub/* と入力してください\n" +
             pause_line + "sum=0\n",
         1, {directory("sub"), file("sub/a.txt", a)}},
        {"NestedDirectoryWithItsTrailingSlash", {directory("sub"), directory("sub/deep"), file("sub/deep/a.txt", a)},
         "sub/deep/\n",
         opening + "Full path is: {dir}/sub/deep/\nDirectory-path: \"sub/deep\"\nSource: \"sub/deep/\"\n"
                   "sub/deep/\nsub/deep/\nsub/deep/\nsum2=1\nsub/deep/\n"
                   "カレント ディレクトリにはファイルは存在しません。 sub/deep/\n"
                   "sub/deep/ はフォルダです。中のファイルを処理するには sub/deep/* と入力してください\n" +
             pause_line + "sum=0\n",
         1, {directory("sub"), directory("sub/deep"), file("sub/deep/a.txt", a)}},
        // The line is for a folder alone: a file or a missing name with a slash after it gets
        // the no-match line only. The folder of the second pattern is told, then the batch
        // goes on with what the first found.
        {"TrailingSlashAfterAFileOrNothing", {file("a.txt", a)}, "a.txt/?nodir/\n",
         opening + "Full path is: {dir}/a.txt/?nodir/\nDirectory-path: \"a.txt/?nodir\"\n"
                   "Source: \"a.txt/?nodir/\"\na.txt/?nodir/\na.txt/?nodir/\na.txt/\nnodir/\nsum2=2\n"
                   "a.txt/\nカレント ディレクトリにはファイルは存在しません。 a.txt/\n" +
             pause_line + "nodir/\nカレント ディレクトリにはファイルは存在しません。 nodir/\n" + pause_line + "sum=0\n",
         1, {file("a.txt", a)}},
        {"FolderWithItsSlashBesideAFile", {file("a.txt", a), directory("docs"), file("docs/b.txt", b)},
         "a.txt?docs/\n" + pw + "\n",
         opening + "Full path is: {dir}/a.txt?docs/\nDirectory-path: \"a.txt?docs\"\nSource: \"a.txt?docs/\"\n"
                   "a.txt?docs/\na.txt?docs/\na.txt\ndocs/\nsum2=2\na.txt\nname a.txt \n"
                   "docs/\nカレント ディレクトリにはファイルは存在しません。 docs/\n"
                   "docs/ はフォルダです。中のファイルを処理するには docs/* と入力してください\n" +
             pause_line + "ca.txt?docs/a.txt \nsum=1\n" + password_prompt +
             "name=a.txt?docs/a.txt\nfin=a.txt?docs/a.txt\n入力ファイルがありません\n" + pause_line,
         1, {file("a.txt", a), directory("docs"), file("docs/b.txt", b)}},
        // A folder that is not there holds nothing: the files of the current one are not taken
        // instead.
        {"InputFolderMissing", {file("a.txt", a)}, "nodir/*.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/nodir/*.txt\nDirectory-path: \"nodir\"\nSource: \"nodir/*.txt\"\n"
                   "nodir/*.txt\nnodir/*.txt\nnodir/*.txt\nsum2=1\nnodir/*.txt\n"
                   "カレント ディレクトリにはファイルは存在しません。 nodir/*.txt\n" +
             pause_line + "sum=0\n",
         1, {file("a.txt", a)}},
        {"QuestionMarkAlone", {file("a.txt", a)}, "?\n",
         opening + "Full path is: {dir}/?\nDirectory-path: \"\"\nSource: \"?\"\n?\n?\n\nsum2=1\n"
                   "\nカレント ディレクトリにはファイルは存在しません。 \n" +
             pause_line + "sum=0\n",
         1, {file("a.txt", a)}},
        {"RepeatedPatterns", {file("a.txt", a), file("b.txt", b), file("c.bin", "c")}, "*.txt?a.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/*.txt?a.txt\nDirectory-path: \"\"\nSource: \"*.txt?a.txt\"\n*.txt?a.txt\n"
                   "*.txt?a.txt\n*.txt\na.txt\nsum2=2\n"
                   "*.txt\nname a.txt \nb./b.txt a.txt\nname a.txt \nc./a.txt \nc./b.txt \nc./a.txt \nsum=3\n" +
             password_prompt + "name=./a.txt\nfin=./a.txt\nin\n{key:" + pw + "}name=./b.txt\nfin=./b.txt\nin\n{key:" +
             pw + "}name=./a.txt\nfin=./a.txt\nin\n{key:" + pw + "}" + closing,
         0,
         {file("a.txt", a), file("b.txt", b), file("c.bin", "c"), file("a.txt.vok", cipher(pw, a)),
          file("b.txt.vok", cipher(pw, b))}},
        {"Subdirectory", {directory("sub"), file("sub/a.txt", a), file("sub/b.txt", b)}, "sub/*.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/sub/*.txt\nDirectory-path: \"sub\"\nSource: \"sub/*.txt\"\nsub/*.txt\n"
                   "sub/*.txt\nsub/*.txt\nsum2=1\nsub/*.txt\nname a.txt \nbsub/b.txt csub/a.txt \ncsub/b.txt \nsum=2\n" +
             password_prompt + "name=sub/a.txt\nfin=sub/a.txt\nin\n{key:" + pw +
             "}name=sub/b.txt\nfin=sub/b.txt\nin\n{key:" + pw + "}" + closing,
         0,
         {directory("sub"), file("sub/a.txt", a), file("sub/b.txt", b), file("sub/a.txt.vok", cipher(pw, a)),
          file("sub/b.txt.vok", cipher(pw, b))}},
        {"SecondPatternJoinedToTheFirstPrefix", {directory("sub"), file("sub/a.txt", a), file("x.txt", b)},
         "sub/a.txt?x.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/sub/a.txt?x.txt\nDirectory-path: \"sub\"\nSource: \"sub/a.txt?x.txt\"\n"
                   "sub/a.txt?x.txt\nsub/a.txt?x.txt\nsub/a.txt\nx.txt\nsum2=2\nsub/a.txt\nname a.txt \nx.txt\n"
                   "name x.txt \ncsub/a.txt \ncsub/x.txt \nsum=2\n" +
             password_prompt + "name=sub/a.txt\nfin=sub/a.txt\nin\n{key:" + pw +
             "}name=sub/x.txt\nfin=sub/x.txt\n入力ファイルがありません\n" + pause_line,
         1, {directory("sub"), file("sub/a.txt", a), file("x.txt", b), file("sub/a.txt.vok", cipher(pw, a))}},
        {"DotSlash", {file("x", a)}, "./x\n" + pw + "\n",
         opening + "Full path is: {dir}/x\nDirectory-path: \".\"\nSource: \"./x\"\n./x\n./x\n./x\nsum2=1\n./x\n"
                   "name x \nc./x \nsum=1\n" +
             password_prompt + "name=./x\nfin=./x\nin\n{key:" + pw + "}" + closing,
         0, {file("x", a), file("x.vok", cipher(pw, a))}},
        {"AbsolutePath", {file("abs.txt", a)}, "{dir}/abs.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/abs.txt\nDirectory-path: \"{dir}\"\nSource: \"{dir}/abs.txt\"\n{dir}/abs.txt\n"
                   "{dir}/abs.txt\n{dir}/abs.txt\nsum2=1\n{dir}/abs.txt\nname abs.txt \nc{dir}/abs.txt \nsum=1\n" +
             password_prompt + "name={dir}/abs.txt\nfin={dir}/abs.txt\nin\n{key:" + pw + "}" + closing,
         0, {file("abs.txt", a), file("abs.txt.vok", cipher(pw, a))}},
        {"EncryptNames", {file("report.txt", a), file("x.VOK", b)}, "report.txt?x.VOK\n" + pw + "\n",
         opening + "Full path is: {dir}/report.txt?x.VOK\nDirectory-path: \"\"\nSource: \"report.txt?x.VOK\"\n"
                   "report.txt?x.VOK\nreport.txt?x.VOK\nreport.txt\nx.VOK\nsum2=2\nreport.txt\nname report.txt \n"
                   "x.VOK\nname x.VOK \nc./report.txt \nc./x.VOK \nsum=2\n" +
             password_prompt + "name=./report.txt\nfin=./report.txt\nin\n{key:" + pw +
             "}name=./x.VOK\nfin=./x.VOK\nin\n{key:" + pw + "}" + closing,
         0,
         {file("report.txt", a), file("x.VOK", b), file("report.txt.vok", cipher(pw, a)),
          file("x.VOK.vok", cipher(pw, b))}},
        {"DecryptNames", {file("report.txt.vok", cipher(pw, a)), file("a.vok.vok", cipher(pw, b))},
         "report.txt.vok?a.vok.vok\n" + pw + "\n",
         opening + "Full path is: {dir}/report.txt.vok?a.vok.vok\nDirectory-path: \"\"\n"
                   "Source: \"report.txt.vok?a.vok.vok\"\nreport.txt.vok?a.vok.vok\nreport.txt.vok?a.vok.vok\n"
                   "report.txt.vok\na.vok.vok\nsum2=2\nreport.txt.vok\nname report.txt.vok \na.vok.vok\n"
                   "name a.vok.vok \nc./report.txt.vok \nc./a.vok.vok \nsum=2\n" +
             password_prompt + "name=./report.txt.vok\nfin=./report.txt.vok\nout\n{key:" + pw +
             "}name=./a.vok.vok\nfin=./a.vok.vok\nout\n{key:" + pw + "}" + closing,
         0,
         {file("report.txt.vok", cipher(pw, a)), file("a.vok.vok", cipher(pw, b)), file("report.txt.out", a),
          file("a.vok.out", b)}},
        // Two inputs with one output name: the second would replace the first one's output. It is
        // refused before anything is written, and the first output stays complete.
        {"TwoInputsWithOneOutputName", {file("a.txt.vok", cipher(pw, a)), file("a.vok.txt", cipher(pw, b))},
         "*\n" + pw + "\n",
         opening + "Full path is: {dir}/*\nDirectory-path: \"\"\nSource: \"*\"\n*\n*\n*\nsum2=1\n"
                   "*\nname a.txt.vok \nb./a.vok.txt c./a.txt.vok \nc./a.vok.txt \nsum=2\n" +
             password_prompt + "name=./a.txt.vok\nfin=./a.txt.vok\nout\n{key:" + pw +
             "}name=./a.vok.txt\nfin=./a.vok.txt\n"
             "出力ファイル ./a.txt.out はこの処理で入力ファイル ./a.txt.vok から作成済みです。"
             "入力ファイル ./a.vok.txt の出力で置き換えないため処理を中止しました\n" +
             pause_line,
         1, {file("a.txt.vok", cipher(pw, a)), file("a.vok.txt", cipher(pw, b)), file("a.txt.out", a)}},
        {"DirectoryNameHoldingVok", {directory("d.vok"), directory("d"), file("d.vok/notes.txt", a)},
         "d.vok/notes.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/d.vok/notes.txt\nDirectory-path: \"d.vok\"\nSource: \"d.vok/notes.txt\"\n"
                   "d.vok/notes.txt\nd.vok/notes.txt\nd.vok/notes.txt\nsum2=1\nd.vok/notes.txt\nname notes.txt \n"
                   "cd.vok/notes.txt \nsum=1\n" +
             password_prompt + "name=d.vok/notes.txt\nfin=d.vok/notes.txt\nout\n{key:" + pw + "}" + closing,
         0, {directory("d.vok"), directory("d"), file("d.vok/notes.txt", a), file("d/notes.txt.out", cipher(pw, a))}},
        {"SizesAroundTheChunk",
         {file("0.bin", ""), file("1.bin", data(5, 3)), file("2.bin", data(262144, 4)), file("3.bin", data(262145, 5))},
         "*.bin\n" + pw + "\n",
         opening + "Full path is: {dir}/*.bin\nDirectory-path: \"\"\nSource: \"*.bin\"\n*.bin\n*.bin\n*.bin\nsum2=1\n"
                   "*.bin\nname 0.bin \nb./1.bin b./2.bin b./3.bin c./0.bin \nc./1.bin \nc./2.bin \nc./3.bin \nsum=4\n" +
             password_prompt + "name=./0.bin\nfin=./0.bin\nin\n{key:" + pw + "}name=./1.bin\nfin=./1.bin\nin\n{key:" +
             pw + "}name=./2.bin\nfin=./2.bin\nin\n{key:" + pw + "}name=./3.bin\nfin=./3.bin\nin\n{key:" + pw + "}" +
             closing,
         0,
         {file("0.bin", ""), file("1.bin", data(5, 3)), file("2.bin", data(262144, 4)), file("3.bin", data(262145, 5)),
          file("0.bin.vok", ""), file("1.bin.vok", cipher(pw, data(5, 3))),
          file("2.bin.vok", cipher(pw, data(262144, 4))), file("3.bin.vok", cipher(pw, data(262145, 5)))}},
        {"PasswordOfEightBytesRefused", {file("a.txt", a)}, "a.txt\n12345678\n",
         opening + "Full path is: {dir}/a.txt\nDirectory-path: \"\"\nSource: \"a.txt\"\na.txt\na.txt\na.txt\nsum2=1\n"
                   "a.txt\nname a.txt \nc./a.txt \nsum=1\n" +
             password_prompt + "name=./a.txt\nfin=./a.txt\nin\n{key:12345678}a鍵が短すぎます\n",
         1, {file("a.txt", a)}},
        {"PasswordOfNineBytesAccepted", {file("a.txt", a)}, "a.txt\n  123456789 rest\n",
         opening + "Full path is: {dir}/a.txt\nDirectory-path: \"\"\nSource: \"a.txt\"\na.txt\na.txt\na.txt\nsum2=1\n"
                   "a.txt\nname a.txt \nc./a.txt \nsum=1\n" +
             password_prompt + "name=./a.txt\nfin=./a.txt\nin\n{key:123456789}" + closing,
         0, {file("a.txt", a), file("a.txt.vok", cipher("123456789", a))}, {}, nullptr,
         "vok: the password ends at its first space, tab, carriage return, vertical tab or form feed; "
         "the rest of its line was ignored\n"},
        {"NoPasswordBeforeEndOfInput", {file("a.txt", a)}, "a.txt\n   \n",
         opening + "Full path is: {dir}/a.txt\nDirectory-path: \"\"\nSource: \"a.txt\"\na.txt\na.txt\na.txt\nsum2=1\n"
                   "a.txt\nname a.txt \nc./a.txt \nsum=1\n" +
             password_prompt + "パスワードが入力されませんでした。\n",
         1, {file("a.txt", a)}},
        {"DirectoryAsInput", {directory("sub")}, "sub\n" + pw + "\n",
         opening + "Full path is: {dir}/sub\nDirectory-path: \"\"\nSource: \"sub\"\nsub\nsub\nsub\nsum2=1\nsub\n"
                   "name sub \nc./sub \nsum=1\n" +
             password_prompt + "name=./sub\nfin=./sub\n入力ファイルがありません\n"
                               "入力ファイル ./sub はフォルダです。フォルダは暗号化も復号もしません\n" + pause_line,
         1, {directory("sub")}},
        // "*" finds folders too: the files before the folder are done, the folder is named, the
        // files after it are left alone.
        {"FolderAmongTheMatches", {file("a.txt", a), file("b.txt", b), directory("photos"), file("z.txt", a)},
         "*\n" + pw + "\n",
         opening + "Full path is: {dir}/*\nDirectory-path: \"\"\nSource: \"*\"\n*\n*\n*\nsum2=1\n*\n"
                   "name a.txt \nb./b.txt b./photos b./z.txt c./a.txt \nc./b.txt \nc./photos \nc./z.txt \nsum=4\n" +
             password_prompt + "name=./a.txt\nfin=./a.txt\nin\n{key:" + pw + "}name=./b.txt\nfin=./b.txt\nin\n{key:" +
             pw + "}name=./photos\nfin=./photos\n入力ファイルがありません\n"
                  "入力ファイル ./photos はフォルダです。フォルダは暗号化も復号もしません\n" + pause_line,
         1, {file("a.txt", a), file("b.txt", b), directory("photos"), file("z.txt", a),
             file("a.txt.vok", cipher(pw, a)), file("b.txt.vok", cipher(pw, b))}},
        // Anyone who may write the folder can plant a FIFO: found by a wildcard, it is refused
        // at once, never waited for. The same name typed whole is read as it comes.
        {"FifoAmongTheMatches", {file("a.txt", a), fifo("b.txt"), file("z.txt", a)}, "*.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/*.txt\nDirectory-path: \"\"\nSource: \"*.txt\"\n*.txt\n*.txt\n*.txt\n"
                   "sum2=1\n*.txt\nname a.txt \nb./b.txt b./z.txt c./a.txt \nc./b.txt \nc./z.txt \nsum=3\n" +
             password_prompt + "name=./a.txt\nfin=./a.txt\nin\n{key:" + pw + "}name=./b.txt\nfin=./b.txt\n"
             "入力ファイルがありません\n入力ファイル ./b.txt を開けません (not a regular file)\n" + pause_line,
         1, {file("a.txt", a), fifo("b.txt"), file("z.txt", a), file("a.txt.vok", cipher(pw, a))}},
        {"OutputDirectoryMissing", {directory("d.vok"), file("d.vok/notes.txt", a)}, "d.vok/notes.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/d.vok/notes.txt\nDirectory-path: \"d.vok\"\nSource: \"d.vok/notes.txt\"\n"
                   "d.vok/notes.txt\nd.vok/notes.txt\nd.vok/notes.txt\nsum2=1\nd.vok/notes.txt\nname notes.txt \n"
                   "cd.vok/notes.txt \nsum=1\n" +
             password_prompt +
             "name=d.vok/notes.txt\nfin=d.vok/notes.txt\n"
             "出力ファイル d/notes.txt.out を作成できません (No such file or directory)\n" +
             pause_line,
         1, {directory("d.vok"), file("d.vok/notes.txt", a)}},
        {"OutputIsAHardLinkOfTheInput", {file("a.txt.vok", cipher(pw, a)), hardlink("a.txt.out", "a.txt.vok")},
         "a.txt.vok\n" + pw + "\n",
         opening + "Full path is: {dir}/a.txt.vok\nDirectory-path: \"\"\nSource: \"a.txt.vok\"\na.txt.vok\na.txt.vok\n"
                   "a.txt.vok\nsum2=1\na.txt.vok\nname a.txt.vok \nc./a.txt.vok \nsum=1\n" +
             password_prompt +
             "name=./a.txt.vok\nfin=./a.txt.vok\n"
             "出力ファイル ./a.txt.out は入力ファイル ./a.txt.vok と同じファイルです。"
             "入力ファイルを守るため処理を中止しました\n" +
             pause_line,
         1, {file("a.txt.vok", cipher(pw, a)), hardlink("a.txt.out", "a.txt.vok")}},
        {"OutputIsASymlinkToTheInput", {file("a.txt", a), symlink("a.txt.vok", "a.txt")}, "a.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/a.txt\nDirectory-path: \"\"\nSource: \"a.txt\"\na.txt\na.txt\na.txt\nsum2=1\n"
                   "a.txt\nname a.txt \nc./a.txt \nsum=1\n" +
             password_prompt +
             "name=./a.txt\nfin=./a.txt\nin\n"
             "出力ファイル ./a.txt.vok は入力ファイル ./a.txt と同じファイルです。"
             "入力ファイルを守るため処理を中止しました\n" +
             pause_line,
         1, {file("a.txt", a), symlink("a.txt.vok", "a.txt")}},
        // Only a regular file is replaced: a link is refused before anything is written, also
        // one that leads to a device that would fail every write.
        {"LinkToAFullDeviceRefused", {file("a.txt", a), symlink("a.txt.vok", "/dev/full")}, "a.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/a.txt\nDirectory-path: \"\"\nSource: \"a.txt\"\na.txt\na.txt\na.txt\nsum2=1\n"
                   "a.txt\nname a.txt \nc./a.txt \nsum=1\n" +
             password_prompt + "name=./a.txt\nfin=./a.txt\nin\n"
             "出力ファイル ./a.txt.vok はシンボリックリンクです。通常のファイル以外は置き換えないため処理を中止しました\n" +
             pause_line,
         1, {file("a.txt", a), symlink("a.txt.vok", "/dev/full")}},
        {"ReadErrorMidFile", {symlink("m.txt", "/proc/self/mem")}, "m.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/m.txt\nDirectory-path: \"\"\nSource: \"m.txt\"\nm.txt\nm.txt\nm.txt\nsum2=1\n"
                   "m.txt\nname m.txt \nc./m.txt \nsum=1\n" +
             password_prompt + "name=./m.txt\nfin=./m.txt\nin\n{key:" + pw +
             "}入力ファイル ./m.txt を読み込めません (Input/output error)。"
             "不完全な出力ファイル ./m.txt.vok は残していません\n" +
             pause_line,
         1, {symlink("m.txt", "/proc/self/mem")}, {},
         // The program makes itself undumpable, which gives its /proc entries to root: another
         // user's process cannot open its own memory at all (Permission denied).
         "only root may open the memory of a process that is not dumpable"},
        {"WriteOverTheFileSizeLimit", {file("a.txt", a), file("big.txt", data(300000, 6))}, "a.txt?big.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/a.txt?big.txt\nDirectory-path: \"\"\nSource: \"a.txt?big.txt\"\na.txt?big.txt\n"
                   "a.txt?big.txt\na.txt\nbig.txt\nsum2=2\na.txt\nname a.txt \nbig.txt\nname big.txt \nc./a.txt \n"
                   "c./big.txt \nsum=2\n" +
             password_prompt + "name=./a.txt\nfin=./a.txt\nin\n{key:" + pw + "}name=./big.txt\nfin=./big.txt\nin\n{key:" +
             pw +
             "}出力ファイル ./big.txt.vok に書き込めません (File too large)。"
             "不完全な出力ファイルは残していません\n" +
             pause_line,
         // The first chunk is cut short by the limit; the file finished before it stays.
         1, {file("a.txt", a), file("big.txt", data(300000, 6)), file("a.txt.vok", cipher(pw, a))}, 100000},
        // The password ends at its first zero byte. A refused key leaves an existing output as
        // it was.
        {"PasswordStartingWithANulRefused", {file("a.txt", a), file("a.txt.vok", "old")},
         "a.txt\n" + std::string("\0anything-else\n", 15),
         a_head + password_prompt + "name=./a.txt\nfin=./a.txt\nin\na鍵が短すぎます\n",
         1, {file("a.txt", a), file("a.txt.vok", "old")}},
        {"PairBeforeANulRefused", {file("a.txt", a)},
         "a.txt\n" + std::string("\x81\0abcdefgh\n", 11),
         a_head + password_prompt + "name=./a.txt\nfin=./a.txt\nin\na鍵が短すぎます\n",
         1, {file("a.txt", a)}},
        {"PasswordCutAtItsNul", {file("a.txt", a)}, "a.txt\n" + std::string("12345678\x81\0XYZ-XYZ\n", 18),
         a_head + password_prompt + "name=./a.txt\nfin=./a.txt\nin\n" + key_lines("12345678\x81", "#") + closing,
         0, {file("a.txt", a), file("a.txt.vok", cipher("12345678\x81", a))}},
        // Passwords whose rekeys come back to a state already tried: refused, nothing written.
        {"PasswordWhoseRekeysGoRoundRefused", {file("a.txt", a), file("a.txt.vok", "old")},
         "a.txt\n" + cycling_a + "\n",
         a_head + password_prompt + "name=./a.txt\nfin=./a.txt\nin\n" + key_lines(cycling_a, "#") + unusable,
         1, {file("a.txt", a), file("a.txt.vok", "old")}},
        {"AnotherPasswordWhoseRekeysGoRoundRefused", {file("a.txt", a)}, "a.txt\n" + cycling_b + "\n",
         a_head + password_prompt + "name=./a.txt\nfin=./a.txt\nin\n" + key_lines(cycling_b, "#") + unusable,
         1, {file("a.txt", a)}},
        // Removing ".vok" from ".vok/NAME" would name an output at the root of the file system.
        {"OutputAtTheRootRefused", {directory(".vok"), file(".vok/vok-e2e-outside.txt", a)},
         ".vok/vok-e2e-outside.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/.vok/vok-e2e-outside.txt\nDirectory-path: \".vok\"\n"
                   "Source: \".vok/vok-e2e-outside.txt\"\n.vok/vok-e2e-outside.txt\n.vok/vok-e2e-outside.txt\n"
                   ".vok/vok-e2e-outside.txt\nsum2=1\n.vok/vok-e2e-outside.txt\nname vok-e2e-outside.txt \n"
                   "c.vok/vok-e2e-outside.txt \nsum=1\n" +
             password_prompt + "name=.vok/vok-e2e-outside.txt\nfin=.vok/vok-e2e-outside.txt\n"
             "出力ファイル /vok-e2e-outside.txt.out は入力ファイル .vok/vok-e2e-outside.txt のフォルダの外になるため"
             "作成しません\n" + pause_line,
         1, {directory(".vok"), file(".vok/vok-e2e-outside.txt", a)}},
        {"CarriageReturnBeforeTheLineEnd", {file("a.txt", a)}, "a.txt\r\n" + pw + "\r\n",
         opening + "Full path is: {dir}/a.txt\nDirectory-path: \"\"\nSource: \"a.txt\"\na.txt\na.txt\na.txt\nsum2=1\n"
                   "a.txt\nname a.txt \nc./a.txt \nsum=1\n" +
             password_prompt + "name=./a.txt\nfin=./a.txt\nin\n{key:" + pw + "}" + closing,
         0, {file("a.txt", a), file("a.txt.vok", cipher(pw, a))}},
        {"PathLongerThanAFixedBufferWouldHold",
         {directory(long_a), directory(long_a + "/" + long_b), directory(long_dir), file(long_dir + "/f.txt", a)},
         long_dir + "/f.txt\n" + pw + "\n",
         opening + "Full path is: {dir}/" + long_dir + "/f.txt\nDirectory-path: \"" + long_dir + "\"\nSource: \"" +
             long_dir + "/f.txt\"\n" + long_dir + "/f.txt\n" + long_dir + "/f.txt\n" + long_dir + "/f.txt\nsum2=1\n" +
             long_dir + "/f.txt\nname f.txt \nc" + long_dir + "/f.txt \nsum=1\n" + password_prompt + "name=" + long_dir +
             "/f.txt\nfin=" + long_dir + "/f.txt\nin\n{key:" + pw + "}" + closing,
         0,
         {directory(long_a), directory(long_a + "/" + long_b), directory(long_dir), file(long_dir + "/f.txt", a),
          file(long_dir + "/f.txt.vok", cipher(pw, a))}},
        {"PercentSignsInNamesAreNotFormats", {file("%s%d%.3f", a)}, "%s%d%.3f\n" + pw + "\n",
         opening + "Full path is: {dir}/%s%d%.3f\nDirectory-path: \"\"\nSource: \"%s%d%.3f\"\n%s%d%.3f\n"
                   "%s%d%.3f\n%s%d%.3f\nsum2=1\n%s%d%.3f\nname %s%d%.3f \nc./%s%d%.3f \nsum=1\n" +
             password_prompt + "name=./%s%d%.3f\nfin=./%s%d%.3f\nin\n{key:" + pw + "}" + closing,
         0, {file("%s%d%.3f", a), file("%s%d%.3f.vok", cipher(pw, a))}},
    };
    // clang-format on
}

// Where the entry .vok/vok-e2e-outside.txt would put its output. Another run on this machine
// (an older build) may have left a file there: each run checks only that it leaves it as it was.
constexpr const char* outside_output = "/vok-e2e-outside.txt.out";

std::string state_of(const char* path) {
    struct stat status {};
    if (lstat(path, &status) != 0) return "absent";
    return "inode " + std::to_string(status.st_ino) + ", " + std::to_string(status.st_size) +
           " bytes, changed " + std::to_string(status.st_ctim.tv_sec) + "." +
           std::to_string(status.st_ctim.tv_nsec);
}

// SIGXFSZ in the child: ignored, so that an oversized write fails with EFBIG, or at its default.
enum class SizeSignal { ignored, at_default };

// Runs the case in a fresh directory: the whole dialogue, the exit status and every file left.
void check(const Case& c, SizeSignal size_signal = SizeSignal::ignored) {
    if (c.root_only != nullptr && geteuid() != 0) GTEST_SKIP() << c.root_only;
    const std::string outside_before = state_of(outside_output);
    TempDirectory temp;
    const std::string dir = temp.path().string();
    for (const Entry& entry : c.before) {
        ASSERT_TRUE(create(temp.path(), entry)) << entry.path;
    }

    ChildSetup setup;
    setup.file_size_limit = c.file_size_limit;
    setup.file_size_signal_default = size_signal == SizeSignal::at_default;
    const RunResult result =
        run_binary(binary_path(), {}, dir, replace_all(c.input, "{dir}", dir), "", setup);

    EXPECT_EQ(mask_timing(result.out), expand_key_lines(replace_all(c.output, "{dir}", dir)));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(listing(temp.path()), listing(c.after));
    EXPECT_EQ(state_of(outside_output), outside_before) << "an output was made at the root";
}

class Program : public ::testing::TestWithParam<Case> {};

TEST_P(Program, DialogueStatusAndFilesLeft) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, Program, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return std::string(param_info.param.title); });

// Shift-JIS bytes of the texts, as a Shift-JIS console shows them.
const std::string sjis_opening =
    "vok stream cipher ver 0.02\x83\xbf\n"
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xf0\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x82\xad\x82\xbe"
    "\x82\xb3\x82\xa2\n";
const std::string sjis_pause =
    "\x91\xb1\x8d\x73\x82\xb7\x82\xe9\x82\xc9\x82\xcd\x89\xbd\x82\xa9\x83\x4c\x81\x5b\x82\xf0\x89\x9f\x82\xb5\x82\xc4"
    "\x82\xad\x82\xbe\x82\xb3\x82\xa2 . . . \n";

TEST(ShiftJis, TextsAreConvertedAndEnteredNamesAreNot) {
    if (!shift_jis_locale_installed()) {
        GTEST_SKIP() << "the ja_JP.SJIS locale is not installed (localedef -i ja_JP -f SHIFT_JIS ja_JP.SJIS)";
    }
    TempDirectory temp;
    const std::string dir = temp.path().string();
    const std::string name = "\x82\xa0.txt";  // a Shift-JIS name, kept as the user typed it

    const RunResult result = run_binary(binary_path(), {}, dir, name + "\n", "ja_JP.SJIS");

    const std::string no_match =
        "\x83\x4a\x83\x8c\x83\x93\x83\x67\x20\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xc9\x82\xcd\x83\x74"
        "\x83\x40\x83\x43\x83\x8b\x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1\x81\x42\x20";
    EXPECT_EQ(result.out, sjis_opening + "Full path is: " + dir + "/" + name +
                              "\nDirectory-path: \"\"\nSource: \"" + name + "\"\n" + name + "\n" + name +
                              "\n" + name + "\nsum2=1\n" + name + "\n" + no_match + name + "\n" + sjis_pause +
                              "sum=0\n");
    EXPECT_EQ(result.status, 1);
}

TEST(ShiftJis, EmptyEntryMessage) {
    if (!shift_jis_locale_installed()) {
        GTEST_SKIP() << "the ja_JP.SJIS locale is not installed (localedef -i ja_JP -f SHIFT_JIS ja_JP.SJIS)";
    }
    TempDirectory temp;
    const std::string dir = temp.path().string();

    const RunResult result = run_binary(binary_path(), {}, dir, "\n", "ja_JP.SJIS");

    EXPECT_EQ(
        result.out,
        sjis_opening + "Full path is: " + dir + "\nDirectory-path: \"\"\nSource: \"\"\n\n" +
            "\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xaa\x93\xfc\x97\xcd\x82\xb3\x82\xea\x82\xdc\x82\xb9"
            "\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42\n"
            "\x83\x4a\x83\x8c\x83\x93\x83\x67\x88\xc8\x8a\x4f\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc"
            "\x93\xfc\x97\xcd\x82\xcd\x83\x74\x83\x8b\x83\x70\x83\x58\x8e\x77\x92\xe8\x82\xc5\x93\xfc\x97\xcd"
            "\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x42\n");
    EXPECT_EQ(result.status, 1);
}

// UTF-8 text as code page 932, for the cases below that are written as the user reads them.
std::string to_shift_jis(const std::string& utf8) {
    const iconv_t converter = iconv_open("CP932", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 in iconv");
    std::string out(utf8.size() * 2 + 1, '\0');
    char* in = const_cast<char*>(utf8.data());  // iconv does not write through it
    std::size_t in_left = utf8.size();
    char* at = out.data();
    std::size_t out_left = out.size();
    const std::size_t status = iconv(converter, &in, &in_left, &at, &out_left);
    iconv_close(converter);
    if (status == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible: " + utf8);
    out.resize(out.size() - out_left);
    return out;
}

// Names whose second byte is that of "\\" (表 0x95 0x5C, ソ 0x83 0x5C, 十 0x8F 0x5C, 予 0x97 0x5C),
// typed at the prompt in a Shift-JIS locale, alone and after a folder: each is encrypted and its
// output decrypted, the whole dialogue compared. Under Wine the names on disk are UTF-8, so
// tests/windows/console_cases.py runs these for vok.exe.
struct TypedNameCase {
    const char* title;
    std::string folder;  // empty for the current one
    std::string name;
};

void PrintTo(const TypedNameCase& c, std::ostream* os) { *os << c.title; }

class ShiftJisTypedName : public ::testing::TestWithParam<TypedNameCase> {};

TEST_P(ShiftJisTypedName, EncryptsAndDecryptsItsFile) {
    if (!shift_jis_locale_installed()) {
        GTEST_SKIP() << "the ja_JP.SJIS locale is not installed (localedef -i ja_JP -f SHIFT_JIS ja_JP.SJIS)";
    }
    const TypedNameCase& c = GetParam();
    TempDirectory temp;
    const std::string dir = temp.path().string();
    const std::string plain = data(1000, 41);
    const std::string typed = c.folder.empty() ? c.name : c.folder + "/" + c.name;
    const std::string listed = c.folder.empty() ? "./" + c.name : typed;
    std::vector<Entry> before;
    for (std::size_t slash = 0; !c.folder.empty() && slash != std::string::npos;) {
        slash = c.folder.find('/', slash + 1);
        before.push_back(directory(to_shift_jis(c.folder.substr(0, slash))));
    }
    before.push_back(file(to_shift_jis(typed), plain));
    for (const Entry& entry : before) ASSERT_TRUE(create(temp.path(), entry));

    // What one run shows for `entered`, the one file it lists being `listed`.
    const auto dialogue = [&](const std::string& entered, const std::string& found, const std::string& entry,
                              const char* mode) {
        const std::string shown = "Full path is: {dir}/" + entered + "\nDirectory-path: \"" + c.folder +
                                  "\"\nSource: \"" + entered + "\"\n" + entered + "\n" + entered + "\n" +
                                  entered + "\nsum2=1\n" + entered + "\nname " + found + " \nc" + entry +
                                  " \nsum=1\n" + password_prompt + "name=" + entry + "\nfin=" + entry + "\n" +
                                  mode + "{key:" + pw + "}" + closing;
        return to_shift_jis(replace_all(opening + shown, "{dir}", dir));
    };

    const RunResult encrypted =
        run_binary(binary_path(), {}, dir, to_shift_jis(typed) + "\n" + pw + "\n", "ja_JP.SJIS");
    EXPECT_EQ(mask_timing(encrypted.out), expand_key_lines(dialogue(typed, c.name, listed, "in\n")));
    EXPECT_EQ(encrypted.status, 0);
    std::vector<Entry> after = before;
    after.push_back(file(to_shift_jis(typed + ".vok"), cipher(pw, plain)));
    EXPECT_EQ(listing(temp.path()), listing(after));

    const RunResult decrypted =
        run_binary(binary_path(), {}, dir, to_shift_jis(typed + ".vok") + "\n" + pw + "\n", "ja_JP.SJIS");
    EXPECT_EQ(mask_timing(decrypted.out),
              expand_key_lines(dialogue(typed + ".vok", c.name + ".vok", listed + ".vok", "out\n")));
    EXPECT_EQ(decrypted.status, 0);
    after.push_back(file(to_shift_jis(typed + ".out"), plain));
    EXPECT_EQ(listing(temp.path()), listing(after));
}

INSTANTIATE_TEST_SUITE_P(Table, ShiftJisTypedName,
                         ::testing::Values(TypedNameCase{"Alone", "", "表.txt"},
                                           TypedNameCase{"AfterAFolder", "sub", "表.txt"},
                                           TypedNameCase{"EveryCharacterEndsInIt", "", "ソ表十予.txt"},
                                           TypedNameCase{"FolderEndsInIt", "十", "予.txt"},
                                           TypedNameCase{"AfterTwoFolders", "能/sub", "ソース.txt"}),
                         [](const auto& param_info) { return std::string(param_info.param.title); });

// Encrypting a batch and decrypting the results with the same password gives back every byte;
// two inputs of one length meet the same keystream.
TEST(RoundTrip, EncryptThenDecryptGivesBackEveryByte) {
    TempDirectory temp;
    const std::string dir = temp.path().string();
    const std::map<std::string, std::string> plain{
        {"a.txt", data(300000, 11)}, {"b.txt", data(300000, 12)}, {"c.txt", ""}, {"d.txt", data(33, 13)}};
    for (const auto& [name, bytes] : plain) {
        ASSERT_TRUE(create(temp.path(), file(name, bytes)));
    }

    const RunResult encrypted = run_binary(binary_path(), {}, dir, "*.txt\n" + pw + "\n", "");
    ASSERT_EQ(encrypted.status, 0) << encrypted.out;
    for (const auto& [name, bytes] : plain) {
        fs::rename(temp.path() / name, temp.path() / (name + ".orig"));
    }
    const RunResult decrypted = run_binary(binary_path(), {}, dir, "*.vok\n" + pw + "\n", "");
    ASSERT_EQ(decrypted.status, 0) << decrypted.out;

    const auto left = listing(temp.path());
    for (const auto& [name, bytes] : plain) {
        EXPECT_EQ(left.at(name + ".orig"), bytes) << name;
        EXPECT_EQ(left.at(name + ".out"), bytes) << name;
        EXPECT_EQ(left.at(name + ".vok").size(), bytes.size()) << name;
    }
    EXPECT_EQ(left.size(), 3 * plain.size());
    std::string a_key;
    std::string b_key;
    for (std::size_t i = 0; i < plain.at("a.txt").size(); ++i) {
        a_key += static_cast<char>(plain.at("a.txt")[i] ^ left.at("a.txt.vok")[i]);
        b_key += static_cast<char>(plain.at("b.txt")[i] ^ left.at("b.txt.vok")[i]);
    }
    EXPECT_EQ(a_key, b_key);
    EXPECT_NE(left.at("a.txt.vok"), plain.at("a.txt"));
}

// Each keystream kernel this machine runs, chosen for the program through VOK_KERNEL, gives the
// reference bytes over several chunks and a tail, and takes them back.
class KernelRoundTrip : public ::testing::TestWithParam<cipher::KernelId> {};

TEST_P(KernelRoundTrip, ProgramGivesTheReferenceBytesAndTakesThemBack) {
    const cipher::KernelId kernel = GetParam();
    if (!cipher::kernel_supported(kernel)) {
        GTEST_SKIP() << cipher::kernel_name(kernel) << " is not built in or this CPU lacks it";
    }
    TempDirectory temp;
    const std::string dir = temp.path().string();
    const std::string plain = data(3 * 262144 + 45, 31);
    ASSERT_TRUE(create(temp.path(), file("k.txt", plain)));
    ChildSetup setup;
    setup.environment.push_back("VOK_KERNEL=" + std::string(cipher::kernel_name(kernel)));

    const RunResult encrypted = run_binary(binary_path(), {}, dir, "k.txt\n" + pw + "\n", "", setup);
    ASSERT_EQ(encrypted.status, 0) << encrypted.out;
    fs::rename(temp.path() / "k.txt", temp.path() / "k.orig");
    const RunResult decrypted = run_binary(binary_path(), {}, dir, "k.txt.vok\n" + pw + "\n", "", setup);
    ASSERT_EQ(decrypted.status, 0) << decrypted.out;

    const auto left = listing(temp.path());
    EXPECT_TRUE(left.at("k.txt.vok") == cipher(pw, plain)) << "the encrypted bytes differ from the reference";
    EXPECT_TRUE(left.at("k.txt.out") == plain) << "decryption did not give back the plaintext";
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelRoundTrip, ::testing::ValuesIn(cipher::all_kernels),
                         [](const auto& param_info) {
                             return std::string(cipher::kernel_name(param_info.param));
                         });

class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, MidFileRemovesTheIncompleteOutputAndKeepsTheFinishedOne) {
    const int signal_number = GetParam();
    TempDirectory temp;
    const std::string dir = temp.path().string();
    const std::string first = data(1000, 21);
    ASSERT_TRUE(create(temp.path(), file("first.txt", first)));
    SlowInput slow(temp.path() / "slow");
    SignalWhenWritten interrupt(slow, data(262144 + 500, 22), signal_number);
    ChildSetup setup;
    setup.core_dumps = true;  // SIGQUIT, SIGXCPU: a core file would hold the password and the key state
    // Once the first chunk is written the program waits for the rest of its input.
    setup.started = interrupt.once();

    const RunResult result = run_binary(binary_path(), {}, dir, "first.txt?slow\n" + pw + "\n", "", setup);
    interrupt.join();

    ASSERT_TRUE(interrupt.fed());
    ASSERT_TRUE(interrupt.signalled());
    // Everything written up to the interrupt, and nothing after it: the console's buffer, down
    // to a line not yet ended (the "l=0" after a rekey), is sent by the handler.
    EXPECT_EQ(
        mask_timing(result.out),
        expand_key_lines(opening + "Full path is: " + dir +
                         "/first.txt?slow\nDirectory-path: \"\"\n"
                         "Source: \"first.txt?slow\"\nfirst.txt?slow\nfirst.txt?slow\nfirst.txt\nslow\n"
                         "sum2=2\nfirst.txt\nname first.txt \nslow\nname slow \nc./first.txt \nc./slow \n"
                         "sum=2\n" +
                         password_prompt + "name=./first.txt\nfin=./first.txt\nin\n{key:" + pw +
                         "}name=./slow\nfin=./slow\nin\n{key:" + pw + "}"));
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_FALSE(result.core_dumped);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(temp.path()),
              (std::map<std::string, std::string>{
                  {"first.txt", first}, {"first.txt.vok", cipher(pw, first)}, {"slow", "<fifo>"}}));
}

// Every signal whose default ends the program: from the terminal (Ctrl-C, Ctrl-backslash, a
// hang-up), from kill, from timers and CPU limits, a power failure, and the real-time ones.
const std::map<int, std::string> ending_signals{
    {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"},   {SIGHUP, "SIGHUP"},    {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},   {SIGALRM, "SIGALRM"},  {SIGXCPU, "SIGXCPU"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGPWR, "SIGPWR"},    {SIGIO, "SIGIO"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGRTMIN, "SIGRTMIN"}, {SIGRTMAX, "SIGRTMAX"}};

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                           SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT, SIGRTMIN,
                                           SIGRTMAX),
                         [](const auto& param_info) { return ending_signals.at(param_info.param); });

// As a shell runs it under `ulimit -f`: SIGXFSZ at its default, which kills a program that
// does not ignore it, with no message and a partial output.
TEST(FileSizeLimit, WithTheSignalAtItsDefaultTheWriteErrorIsReported) {
    const std::vector<Case> all = cases();
    const auto found = std::find_if(all.begin(), all.end(), [](const Case& c) {
        return c.title == std::string("WriteOverTheFileSizeLimit");
    });
    ASSERT_NE(found, all.end());
    ASSERT_EQ(found->status, 1);
    check(*found, SizeSignal::at_default);
}

// A folder of files that cannot be listed (readable by nobody but root): the failure is told
// with its reason, never as a folder without files, and the batch ends before the password. No
// descriptor left for the listing (`ulimit -n 5`) is told the same way (platform
// `ListMatches.NoDescriptorLeftSaysWhy`; a sanitizer's runtime cannot start the program under
// that limit).
TEST(ListingFails, TellsWhyAndEndsTheBatch) {
    constexpr uid_t nobody = 65534;
    TempDirectory temp;
    ChildSetup setup;
    std::optional<ProgramForUser> program;
    std::string binary = binary_path();
    if (geteuid() == 0) {
        // Root lists every folder: the program runs as a user who may enter it but not list it.
        program.emplace(binary, nobody);
        if (program->path().empty()) GTEST_SKIP() << program->why();
        binary = program->path();
        setup.user = nobody;
        ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
    }
    fs::create_directory(temp.path() / "locked");
    for (int i = 0; i < 50; ++i) write_file(temp.path() / "locked" / ("f" + std::to_string(i) + ".txt"), "x");
    ASSERT_EQ(chmod((temp.path() / "locked").c_str(), 0311), 0);
    const auto before = listing(temp.path());

    const RunResult result =
        run_binary(binary, {}, temp.path().string(), "locked/*.txt\n" + pw + "\n", "", setup);

    EXPECT_EQ(result.out,
              opening + "Full path is: " + temp.path().string() +
                  "/locked/*.txt\nDirectory-path: \"locked\"\nSource: \"locked/*.txt\"\nlocked/*.txt\n"
                  "locked/*.txt\nlocked/*.txt\nsum2=1\nlocked/*.txt\n"
                  "パターン locked/*.txt のフォルダの一覧を読み込めません (Permission denied)\n" +
                  pause_line);
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(chmod((temp.path() / "locked").c_str(), 0755), 0);
    EXPECT_EQ(listing(temp.path()), before);
}

const std::string too_long = "入力が長すぎます。処理を中止しました\n";

// Input with no end of line (`vok < /dev/zero`) and a password with no end: refused with a
// message once longer than any name or password, instead of taking all memory.
TEST(EndlessInput, FileNameLineIsRefused) {
    TempDirectory temp;
    ChildSetup setup;
    setup.input_file = "/dev/zero";

    const RunResult result = run_binary(binary_path(), {}, temp.path().string(), "", "", setup);

    EXPECT_EQ(result.out, opening + too_long + pause_line);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(temp.path()), (std::map<std::string, std::string>{}));
}

TEST(EndlessInput, PasswordIsRefusedAndNothingIsWritten) {
    TempDirectory temp;
    const std::string dir = temp.path().string();
    const std::string a = data(1000, 41);
    ASSERT_TRUE(create(temp.path(), file("a.txt", a)));

    const RunResult result =
        run_binary(binary_path(), {}, dir, "a.txt\n" + std::string(1100000, 'p') + "\n", "");

    EXPECT_EQ(result.out, opening + "Full path is: " + dir +
                              "/a.txt\nDirectory-path: \"\"\nSource: \"a.txt\"\na.txt\na.txt\na.txt\nsum2=1\n"
                              "a.txt\nname a.txt \nc./a.txt \nsum=1\n" +
                              password_prompt + too_long + pause_line);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(listing(temp.path()), (std::map<std::string, std::string>{{"a.txt", a}}));
}

// The state letter of a process (R, S, T...) and its command name, from /proc/PID/stat.
std::pair<char, std::string> process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return {'?', ""};
    return {line[close + 2], line.substr(open + 1, close - open - 1)};
}

// gcore and debuggers attach with ptrace: another process of the same user must not be able
// to, once the program runs, or it could read the password out of its memory.
TEST(Secrets, NoProcessOfTheSameUserCanAttach) {
    std::ifstream yama("/proc/sys/kernel/yama/ptrace_scope");
    int scope = 0;
    if (yama >> scope && scope != 0) {
        GTEST_SKIP() << "ptrace is restricted on this system (yama ptrace_scope " << scope << ")";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the program and the debugger as the same unprivileged user";
    }
    constexpr uid_t nobody = 65534;
    const ProgramForUser program(binary_path(), nobody);
    if (program.path().empty()) GTEST_SKIP() << program.why();
    TempDirectory temp;
    const fs::path fifo = temp.path() / "answers";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ChildSetup setup;
    setup.input_file = fifo.string();  // opening it waits for the writer below
    setup.user = nobody;
    int attach = -1;
    std::thread prober;
    setup.started = [&](pid_t child) {
        prober = std::thread([&, child] {
            const int answers = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            // Waiting for the file name: the program's start is behind it.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (;;) {
                const auto [state, name] = process_state(child);
                // Sleeping in vok, or gone (a zombie, or no process): it will never ask.
                if ((state == 'S' && name == "vok") || state == 'Z' || state == '?' ||
                    std::chrono::steady_clock::now() >= limit) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const pid_t debugger = fork();
            if (debugger == 0) {
                if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
                if (ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0) _exit(0);  // detached on exit
                _exit(errno == EPERM ? 1 : 2);
            }
            int status = 0;
            if (debugger > 0 && waitpid(debugger, &status, 0) == debugger && WIFEXITED(status)) {
                attach = WEXITSTATUS(status);
            }
            if (answers >= 0) {
                (void)write(answers, "\n", 1);
                close(answers);
            }
        });
    };

    const RunResult result = run_binary(program.path(), {}, temp.path().string(), "", "", setup);
    prober.join();

    EXPECT_EQ(attach, 1) << "0: attached; 2: refused for another reason; 3: could not become the user";
    EXPECT_EQ(result.status, 1) << result.out << result.err;  // the empty entry
}

// Whatever the memory the program may have, it either completes the batch or ends with its
// message and status 1, leaving no incomplete output; it never aborts.
TEST(MemoryLimit, RunsOutOfMemoryWithAMessage) {
    TempDirectory temp;
    const std::string dir = temp.path().string();
    const std::string big = data(600000, 42);
    const std::string input = "big.txt\n" + pw + "\n";
    const std::string out_of_memory =
        "メモリが足りません。処理を中止しました。不完全な出力ファイルは残していません\n" + pause_line;
    ASSERT_TRUE(create(temp.path(), file("big.txt", big)));
    const RunResult free_run = run_binary(binary_path(), {}, dir, input, "");
    ASSERT_EQ(free_run.status, 0) << free_run.out;
    fs::remove(temp.path() / "big.txt.vok");

    int refused = 0;
    for (rlim_t megabytes = 4; megabytes <= 160; megabytes += 2) {
        ChildSetup setup;
        setup.address_space_limit = megabytes << 20;
        const RunResult result = run_binary(binary_path(), {}, dir, input, "", setup);
        if (result.out.empty() || result.err.find("Sanitizer") != std::string::npos) {
            // The program never started (the loader could not map it), or a sanitizer's
            // runtime ran out first: a sanitizer aborts on a failed allocation by design.
            continue;
        }
        if (result.status == 0) {
            EXPECT_EQ(mask_timing(result.out), mask_timing(free_run.out)) << megabytes << " MiB";
            EXPECT_EQ(listing(temp.path()), (std::map<std::string, std::string>{
                                                {"big.txt", big}, {"big.txt.vok", cipher(pw, big)}}))
                << megabytes << " MiB";
            fs::remove(temp.path() / "big.txt.vok");
            continue;
        }
        ++refused;
        EXPECT_EQ(result.status, 1) << megabytes << " MiB: " << result.out << result.err;
        EXPECT_TRUE(result.out.ends_with(out_of_memory)) << megabytes << " MiB: " << result.out << result.err;
        EXPECT_EQ(listing(temp.path()), (std::map<std::string, std::string>{{"big.txt", big}}))
            << megabytes << " MiB";
        std::error_code ignored;
        fs::remove(temp.path() / "big.txt.vok", ignored);
    }
    if (refused == 0) {
        GTEST_SKIP() << "no address-space limit made the program run out of memory (a sanitizer build?)";
    }
}

// Nobody reads the console any more: the batch still finishes every file completely.
TEST(ConsoleGone, ClosedStandardOutputDoesNotCutAFileShort) {
    TempDirectory temp;
    const std::string dir = temp.path().string();
    const std::string big = data(1000, 31);
    ASSERT_TRUE(create(temp.path(), file("a.txt", big)));
    ChildSetup setup;
    setup.output_reader_gone = true;

    const RunResult result = run_binary(binary_path(), {}, dir, "a.txt\n" + pw + "\n", "", setup);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(listing(temp.path()),
              (std::map<std::string, std::string>{{"a.txt", big}, {"a.txt.vok", cipher(pw, big)}}));
}

// The harness itself: a child that never ends is killed at its time limit, with or without its
// outputs still open, so that a program that loops for ever fails its test instead of hanging.
TEST(RunBinary, ChildStillRunningAtItsTimeLimitIsKilled) {
    TempDirectory temp;
    ChildSetup setup;
    setup.time_limit = std::chrono::seconds(1);
    pid_t group = -1;
    setup.started = [&](pid_t child) { group = child; };
    for (const std::string script : {"sleep 30; true", "exec >&- 2>&-; sleep 30; true"}) {
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = run_binary("/bin/sh", {"-c", script}, temp.path().string(), "", "", setup);
        EXPECT_EQ(result.status, 128 + SIGKILL) << script;
        EXPECT_EQ(result.err, "run_binary: killed after 1 s\n") << script;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << script;
        // The sleep the shell started goes too (once reaped by whoever inherits it).
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = kill(-group, 0) != 0 && errno == ESRCH;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "a process the child started outlives the time limit: " << script;
    }
}

}  // namespace
}  // namespace vok::test
