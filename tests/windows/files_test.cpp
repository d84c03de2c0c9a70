#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "platform/windows/file_system.h"
#include "platform/windows/interrupts.h"
#include "platform/windows/temporary_names.h"
#include "platform/windows/wide_paths.h"

namespace vok::platform {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class WindowsFiles : public ::testing::Test {
protected:
    std::unique_ptr<ByteSource> open(const std::string& path) {
        Error error;
        auto source = files.open_input(path, error);
        EXPECT_TRUE(source) << path << ": error " << error.code;
        return source;
    }
    static std::string read_all(ByteSource& source, Error& error) {
        std::string content;
        std::array<std::uint8_t, 4096> buffer{};
        while (const std::size_t got = source.read(buffer, error))
            content.append(reinterpret_cast<const char*>(buffer.data()), got);
        return content;
    }
    // A new output for `path` from `input`, holding `content`, not yet committed.
    std::unique_ptr<ByteSink> written_output(const std::string& path, const ByteSource& input,
                                             std::string_view content) {
        Error error;
        auto output = files.create_output(path, input, error);
        EXPECT_TRUE(output) << path << ": error " << error.code;
        if (output) {
            EXPECT_TRUE(output->write(as_bytes(content), error)) << error.code;
        }
        return output;
    }
    // The folder holds exactly these entries, hidden ones included.
    void expect_entries(std::vector<std::wstring> expected) const {
        std::vector<std::wstring> names = dir.entries();
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }

    test::TempFolder dir;
    WindowsFileSystem files;
};

TEST_F(WindowsFiles, RoundTripKeepsEveryByte) {
    // Binary all the way: no "\r\n" made of "\n", no end at Ctrl-Z (0x1A).
    std::string content;
    for (int i = 0; i < 70000; ++i) content += static_cast<char>((i * 7) % 256);
    content += "\n\r\n\x1a tail";
    test::write_file(dir / "in", content);
    auto input = open(dir / "in");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->size(), content.size());
    EXPECT_TRUE(input->file().is_file);
    Error error;
    EXPECT_EQ(read_all(*input, error), content);
    EXPECT_FALSE(error.failed()) << error.code;

    auto output = written_output(dir / "in.vok", *input, content);
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->commit(error)) << error.code;
    output.reset();
    EXPECT_EQ(test::read_file(dir / "in.vok"), content);
    EXPECT_EQ(test::attributes(dir / "in.vok") & FILE_ATTRIBUTE_HIDDEN, 0u);
    expect_entries({L"in", L"in.vok"});
}

TEST_F(WindowsFiles, ReplacementKeepsTheOldFileUntilCommit) {
    test::write_file(dir / "in", "new content");
    test::write_file(dir / "out", "old");
    auto input = open(dir / "in");
    auto output = written_output(dir / "out", *input, "new content");
    ASSERT_TRUE(output);

    EXPECT_EQ(test::read_file(dir / "out"), "old");
    // The new file waits under a hidden name of its own in the same folder.
    const std::vector<std::wstring> entries = dir.entries();
    ASSERT_EQ(entries.size(), 3u);
    const auto hidden = std::find_if(entries.begin(), entries.end(),
                                     [](const std::wstring& name) { return name.starts_with(L".out."); });
    ASSERT_NE(hidden, entries.end());
    EXPECT_TRUE(hidden->ends_with(L".vok-tmp"));
    EXPECT_NE(GetFileAttributesW((dir.wide() + L"\\" + *hidden).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    Error error;
    EXPECT_TRUE(output->commit(error)) << error.code;
    EXPECT_EQ(test::read_file(dir / "out"), "new content");
    EXPECT_EQ(test::attributes(dir / "out") & FILE_ATTRIBUTE_HIDDEN, 0u);
    output.reset();
    expect_entries({L"in", L"out"});
}

TEST_F(WindowsFiles, AbandonAndDestructorRemoveTheNewFile) {
    test::write_file(dir / "in", "x");
    test::write_file(dir / "out", "old");
    auto input = open(dir / "in");

    auto abandoned = written_output(dir / "out", *input, "partial");
    ASSERT_TRUE(abandoned);
    EXPECT_TRUE(abandoned->abandon());
    expect_entries({L"in", L"out"});
    // Nothing is named after it: a commit now fails and leaves the old file.
    Error error;
    EXPECT_FALSE(abandoned->commit(error));
    EXPECT_EQ(test::read_file(dir / "out"), "old");

    written_output(dir / "out", *input, "partial").reset();
    written_output(dir / "fresh", *input, "partial").reset();
    expect_entries({L"in", L"out"});
    EXPECT_EQ(test::read_file(dir / "out"), "old");
}

TEST_F(WindowsFiles, ARenameThatFailsKeepsTheOldFileAndLeavesNothing) {
    test::write_file(dir / "in", "x");
    test::write_file(dir / "out", "old");
    auto input = open(dir / "in");
    auto output = written_output(dir / "out", *input, "new");
    ASSERT_TRUE(output);
    // Another program holds the old file open and lets nobody delete or rename it.
    const HANDLE holder = CreateFileW(test::wide(dir / "out").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Error error;
    EXPECT_FALSE(output->commit(error));
    EXPECT_NE(error.code, 0);
    CloseHandle(holder);
    EXPECT_TRUE(output->abandon());
    // The failure stays: a second commit cannot name a file that is gone.
    Error again;
    EXPECT_FALSE(output->commit(again));
    EXPECT_EQ(test::read_file(dir / "out"), "old");
    output.reset();
    expect_entries({L"in", L"out"});
}

TEST_F(WindowsFiles, TheOutputOfAReadOnlyInputCanBeRewritten) {
    test::write_file(dir / "in", "x");
    ASSERT_TRUE(SetFileAttributesW(test::wide(dir / "in").c_str(), FILE_ATTRIBUTE_READONLY));
    auto input = open(dir / "in");
    EXPECT_EQ(input->file().permissions, 0444u);
    auto output = written_output(dir / "out", *input, "new");
    Error error;
    ASSERT_TRUE(output && output->commit(error)) << error.code;
    EXPECT_EQ(test::attributes(dir / "out") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
    SetFileAttributesW(test::wide(dir / "in").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFiles, TheInputUnderAnotherNameIsRefused) {
    test::write_file(dir / "in", "precious");
    ASSERT_TRUE(CreateHardLinkW(test::wide(dir / "link").c_str(), test::wide(dir / "in").c_str(), nullptr));
    auto input = open(dir / "in");
    for (const char* name : {"link", "in", "IN"}) {
        Error error;
        EXPECT_EQ(files.create_output(dir / name, *input, error), nullptr) << name;
        EXPECT_TRUE(error.same_file) << name;
    }
    EXPECT_EQ(test::read_file(dir / "in"), "precious");
    expect_entries({L"in", L"link"});
}

struct Refusal {
    const char* name;
    NotRegular kind;
};

TEST_F(WindowsFiles, NamesThatHoldNoFileAreRefusedBeforeAnythingIsWritten) {
    ASSERT_TRUE(CreateDirectoryW(test::wide(dir / "folder").c_str(), nullptr));
    test::write_file(dir / "in", "x");
    auto input = open(dir / "in");
    for (const Refusal& refusal :
         {Refusal{"folder", NotRegular::directory}, Refusal{"NUL", NotRegular::device},
          Refusal{"nul.txt", NotRegular::device}, Refusal{"CON", NotRegular::device},
          Refusal{"com1.vok", NotRegular::device}, Refusal{"LPT9.a.b", NotRegular::device},
          Refusal{"AUX .txt", NotRegular::device}, Refusal{"prn", NotRegular::device},
          Refusal{"CONOUT$", NotRegular::device}}) {
        Error error;
        EXPECT_EQ(files.create_output(dir / refusal.name, *input, error), nullptr) << refusal.name;
        EXPECT_EQ(error.not_regular, refusal.kind) << refusal.name;
    }
    expect_entries({L"folder", L"in"});
}

TEST(DeviceName, KnowsTheDevicesAndNothingElse) {
    for (const wchar_t* name : {L"CON", L"con", L"Nul", L"NUL.txt", L"nul.tar.gz", L"COM1", L"com9.x",
                                L"LPT1", L"lpt9", L"AUX", L"PRN  ", L"NUL:", L"COM\u00B9", L"conin$"}) {
        EXPECT_TRUE(device_name(name)) << static_cast<int>(name[0]);
    }
    for (const wchar_t* name :
         {L"CONX", L"NULL", L"COM0", L"COM10", L"LPT", L"xNUL", L"a.NUL", L"", L"CO", L".nul"}) {
        EXPECT_FALSE(device_name(name)) << static_cast<int>(name[0]);
    }
}

TEST_F(WindowsFiles, ALinkUnderTheOutputNameIsRefused) {
    test::write_file(dir / "in", "x");
    test::write_file(dir / "target", "kept");
    if (!CreateSymbolicLinkW(test::wide(dir / "link").c_str(), test::wide(dir / "target").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
    }
    const DWORD link = test::attributes(dir / "link");
    if (link == INVALID_FILE_ATTRIBUTES || (link & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "the link made here is none, or shows as no reparse point";
    }
    auto input = open(dir / "in");
    Error error;
    EXPECT_EQ(files.create_output(dir / "link", *input, error), nullptr);
    EXPECT_EQ(error.not_regular, NotRegular::symlink);
    EXPECT_EQ(test::read_file(dir / "target"), "kept");
}

TEST_F(WindowsFiles, AReadOnlyOutputIsKept) {
    test::write_file(dir / "in", "x");
    test::write_file(dir / "out", "old");
    ASSERT_TRUE(SetFileAttributesW(test::wide(dir / "out").c_str(), FILE_ATTRIBUTE_READONLY));
    auto input = open(dir / "in");
    Error error;
    EXPECT_EQ(files.create_output(dir / "out", *input, error), nullptr);
    EXPECT_EQ(error.code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(test::read_file(dir / "out"), "old");
    SetFileAttributesW(test::wide(dir / "out").c_str(), FILE_ATTRIBUTE_NORMAL);
    expect_entries({L"in", L"out"});
}

TEST_F(WindowsFiles, InputsThatCannotBeOpenedSayWhy) {
    ASSERT_TRUE(CreateDirectoryW(test::wide(dir / "folder").c_str(), nullptr));
    Error error;
    EXPECT_EQ(files.open_input(dir / "folder", error), nullptr);
    EXPECT_EQ(error.code, ERROR_DIRECTORY);
    EXPECT_TRUE(error.is_directory());
    EXPECT_TRUE(error.no_file());
    error = {};
    EXPECT_EQ(files.open_input(dir / "missing", error), nullptr);
    EXPECT_EQ(error.code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(error.no_file());
    EXPECT_FALSE(error.is_directory());
    error = {};
    EXPECT_EQ(files.open_input(dir / "missing\\x", error), nullptr);
    EXPECT_EQ(error.code, ERROR_PATH_NOT_FOUND);
    // A name cut at a zero byte would open some other file.
    test::write_file(dir / "a", "x");
    error = {};
    EXPECT_EQ(files.open_input(std::string(dir / "a").append(1, '\0').append("b"), error), nullptr);
    EXPECT_TRUE(error.failed());
}

TEST_F(WindowsFiles, AnInputWrittenWhileReadIsReported) {
    const std::string content(100000, 'a');
    test::write_file(dir / "in", content);
    auto input = open(dir / "in");
    std::array<std::uint8_t, 4096> buffer{};
    Error error;
    ASSERT_EQ(input->read(buffer, error), buffer.size());
    test::write_file(dir / "in", content.substr(0, 50000));  // truncated and rewritten meanwhile
    (void)read_all(*input, error);
    EXPECT_TRUE(error.input_changed);

    // Unchanged, the same read ends cleanly.
    auto again = open(dir / "in");
    error = {};
    EXPECT_EQ(read_all(*again, error).size(), 50000u);
    EXPECT_FALSE(error.failed());
}

TEST_F(WindowsFiles, ShiftJisAndLongNamesReachTheSystem) {
    // "入力.txt" in Shift-JIS; its second byte is no separator.
    const std::string name = "\x93\xfc\x97\xcd.txt";
    const std::string with_trail_backslash = "\x95\x5c.txt";  // "表.txt": 0x5C as a second byte
    // Folders nested past the 260 characters of a plain path.
    std::string deep = dir / "";
    deep.pop_back();
    for (int i = 0; i < 6; ++i) {
        deep += "\\" + std::string(60, static_cast<char>('a' + i));
        ASSERT_TRUE(CreateDirectoryW(test::wide(deep).c_str(), nullptr)) << GetLastError();
    }
    ASSERT_GT(deep.size(), 300u);
    for (const std::string& path : {dir / name, dir / with_trail_backslash, deep + "\\" + name}) {
        test::write_file(path, "data " + path);
        auto input = open(path);
        ASSERT_TRUE(input) << path;
        auto output = written_output(path + ".vok", *input, "out " + path);
        ASSERT_TRUE(output);
        Error error;
        EXPECT_TRUE(output->commit(error)) << error.code;
        EXPECT_EQ(test::read_file(path + ".vok"), "out " + path);
    }
    EXPECT_NE(GetFileAttributesW((dir.wide() + L"\\\u5165\u529b.txt.vok").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((dir.wide() + L"\\\u8868.txt.vok").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Windows itself refuses a plain path past 260 characters (Wine does not): such a path goes to
// the system in its full form behind the prefix, which takes every character literally.
TEST(SystemPath, PutsTheLongPathPrefixOnlyWhereItIsNeeded) {
    EXPECT_EQ(system_path("a/b.txt"), L"a/b.txt");
    EXPECT_EQ(system_path("C:\\x\\..\\y"), L"C:\\x\\..\\y");
    EXPECT_EQ(system_path("\x93\xfc\x97\xcd.txt"), L"\u5165\u529b.txt");
    EXPECT_EQ(system_path("NUL"), L"NUL");
    EXPECT_EQ(system_path(std::string("a\0b", 3)), std::nullopt);
    EXPECT_EQ(system_path("\x93"), std::nullopt);  // a lead byte alone

    const std::string name(130, 'n');
    const std::wstring wide_name(130, L'n');
    EXPECT_EQ(system_path("C:\\" + name + "/x/../" + name + "\\f"),
              L"\\\\?\\C:\\" + wide_name + L"\\" + wide_name + L"\\f");
    EXPECT_EQ(system_path("\\\\server\\share\\" + name + "\\" + name),
              L"\\\\?\\UNC\\server\\share\\" + wide_name + L"\\" + wide_name);
    // Relative: the current folder makes it long.
    const std::optional<std::wstring> relative = system_path(name + "\\" + name + "\\" + name);
    ASSERT_TRUE(relative);
    EXPECT_TRUE(relative->starts_with(L"\\\\?\\")) << relative->size();
    EXPECT_TRUE(relative->ends_with(L"\\" + wide_name));
}

// The hidden temporary is 16 characters longer than its output: outputs of 244 to 247
// characters go to the system plain, their temporaries must not.
TEST(TemporaryName, IsInTheLongFormWhereItsPathNeedsIt) {
    for (std::size_t length = 230; length <= 260; ++length) {
        const std::wstring output =
            L"C:\\" + std::wstring(200, L'd') + L"\\" + std::wstring(length - 204, L'f');
        ASSERT_EQ(output.size(), length);
        const std::wstring temporary = temporary_name(output);
        if (temporary.starts_with(L"\\\\?\\")) {
            EXPECT_TRUE(temporary.ends_with(L".vok-tmp")) << length;
            EXPECT_EQ(temporary.substr(4, 204), output.substr(0, 204)) << length;  // the same folder
        } else {
            EXPECT_LT(temporary.size(), std::size_t{MAX_PATH})
                << "plain, and too long for the system: " << length;
        }
    }
}

// Ctrl-C on the console: the control handler, on a thread of its own, removes the new file
// and ends the process; a finished output stays.
TEST_F(WindowsFiles, CtrlCRemovesTheOutputBeingWritten) {
    test::write_file(dir / "in", "x");
    test::write_file(dir / "out", "old");
    test::write_file(dir / "done", "old");
    // The child runs the whole test again, with a folder of its own: it is told this one.
    if (GetEnvironmentVariableA("VOK_TEST_CLEANUP_FOLDER", nullptr, 0) == 0) {
        SetEnvironmentVariableA("VOK_TEST_CLEANUP_FOLDER", (dir / "").c_str());
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string folder(MAX_PATH, '\0');
            folder.resize(GetEnvironmentVariableA("VOK_TEST_CLEANUP_FOLDER", folder.data(), MAX_PATH));
            // The process ends without destructors: its own folder goes now.
            if (folder != dir / "") test::remove_tree(dir.wide());
            FreeConsole();
            if (!AllocConsole()) ExitProcess(10);
            install_interrupt_handlers();
            WindowsFileSystem child_files;
            Error error;
            auto input = child_files.open_input(folder + "in", error);
            auto finished = child_files.create_output(folder + "done", *input, error);
            if (!finished || !finished->write(as_bytes("finished"), error) || !finished->commit(error))
                ExitProcess(11);
            auto output = child_files.create_output(folder + "out", *input, error);
            if (!output || !output->write(as_bytes("partial"), error)) ExitProcess(12);
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) ExitProcess(13);
            Sleep(10000);
            ExitProcess(14);
        },
        ::testing::ExitedWithCode(static_cast<int>(interrupted_exit_status)), "");
    EXPECT_EQ(test::read_file(dir / "out"), "old");
    EXPECT_EQ(test::read_file(dir / "done"), "finished");
    expect_entries({L"done", L"in", L"out"});
}

}  // namespace
}  // namespace vok::platform
