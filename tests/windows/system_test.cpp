#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/secure_wipe.h"
#include "platform/threads.h"
#include "platform/windows/clock.h"
#include "platform/windows/console.h"
#include "platform/windows/encoding.h"
#include "platform/windows/file_system.h"
#include "platform/windows/interrupts.h"

namespace vok::platform {
namespace {

// A directory of its own under the system's temporary one, current while the test runs.
class InTemporaryDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<wchar_t, MAX_PATH + 1> base{};
        ASSERT_NE(GetTempPathW(static_cast<DWORD>(base.size()), base.data()), 0U);
        directory_ = std::wstring(base.data()) + L"vok-test-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_NE(CreateDirectoryW(directory_.c_str(), nullptr), 0) << GetLastError();
        std::array<wchar_t, MAX_PATH + 1> previous{};
        GetCurrentDirectoryW(static_cast<DWORD>(previous.size()), previous.data());
        previous_ = previous.data();
        ASSERT_NE(SetCurrentDirectoryW(directory_.c_str()), 0);
        std::array<wchar_t, MAX_PATH + 1> current{};
        GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
        cwd_ = path_from_wide(current.data()).value_or("?");
    }
    void TearDown() override {
        SetCurrentDirectoryW(previous_.c_str());
        RemoveDirectoryW(directory_.c_str());
    }
    std::wstring directory_;
    std::wstring previous_;
    std::string cwd_;  // in the dialogue's code page
};

using AbsolutePath = InTemporaryDirectory;

TEST_F(AbsolutePath, IsFormedByTheSystemsRulesWithoutTouchingTheFiles) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const std::array cases{
        Case{"a.txt", cwd_ + "\\a.txt"},
        Case{"missing\\..\\b", cwd_ + "\\b"},
        Case{"a/b", cwd_ + "\\a\\b"},
        Case{"a\\\\b", cwd_ + "\\a\\b"},
        Case{".\\sub\\", cwd_ + "\\sub\\"},
        Case{"", cwd_},
        Case{"C:\\data\\..\\x\\*.txt", "C:\\x\\*.txt"},
        Case{"C:\\..\\..", "C:\\"},
        Case{"\x93\xfc.txt", cwd_ + "\\\x93\xfc.txt"},  // 入.txt, Shift-JIS as typed
        Case{"\x95\x5c\\x", cwd_ + "\\\x95\x5c\\x"},    // 表: its 0x5C is no separator
    };
    for (const Case& c : cases) {
        EXPECT_EQ(absolute_path(c.text), c.expected) << c.text;
    }
}

TEST(AbsolutePathRefused, TextThatIsNoPath) {
    EXPECT_EQ(absolute_path(std::string("a\0b", 3)), std::nullopt);
    EXPECT_EQ(absolute_path("a\x93"), std::nullopt);  // half a character
}

// What leads to the root of a drive or share, and what stays under the current directory: an
// output name that is rooted while its input is not would land far from the input.
TEST(RootedPath, IsTheRootOfADriveOrShareAndNothingElse) {
    const WindowsFileSystem files;
    struct Case {
        std::string_view path;
        bool rooted;
    };
    for (const Case& c : std::initializer_list<Case>{{"\\notes.txt.out", true},
                                                     {"/notes.txt.out", true},
                                                     {"\\\\server\\share\\a", true},
                                                     {"C:\\notes.txt.out", true},
                                                     {"c:/notes.txt.out", true},
                                                     {"C:notes.txt.out", false},
                                                     {"C:.vok/notes.txt", false},
                                                     {"./notes.txt", false},
                                                     {".vok/notes.txt", false},
                                                     {"notes.txt", false},
                                                     {"1:/x", false},
                                                     {"", false}}) {
        EXPECT_EQ(files.is_rooted(c.path), c.rooted) << c.path;
    }
}

TEST(SystemError, ReasonIsTheSystemsTextWithoutItsLineEnd) {
    const std::string reason = Error{.code = ERROR_FILE_NOT_FOUND}.reason();
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_NE(reason.back(), '.');
    EXPECT_NE(reason, Error{.code = ERROR_ACCESS_DENIED}.reason());
    EXPECT_EQ(Error{}.reason(), "");
    EXPECT_EQ(Error{.input_changed = true}.reason(), "input changed while it was read");
    // A code the system has no text for still says which it was.
    EXPECT_EQ(Error{.code = 0x2FFFFFFF}.reason(), "error 805306367");
}

TEST(SystemError, MissingFilesAndDirectoriesAreToldApart) {
    struct Case {
        DWORD code;
        bool no_file;
        bool directory;
    };
    for (const Case c : {Case{ERROR_FILE_NOT_FOUND, true, false}, Case{ERROR_PATH_NOT_FOUND, true, false},
                         Case{ERROR_INVALID_NAME, true, false}, Case{ERROR_DIRECTORY, true, true},
                         Case{ERROR_ACCESS_DENIED, false, false}, Case{ERROR_SHARING_VIOLATION, false, false},
                         Case{ERROR_DISK_FULL, false, false}}) {
        const Error error{.code = static_cast<int>(c.code)};
        EXPECT_EQ(error.no_file(), c.no_file) << c.code;
        EXPECT_EQ(error.is_directory(), c.directory) << c.code;
    }
}

TEST(Clock, IsTheWallClockInMilliseconds) {
    WindowsClock clock;
    const double now = clock.now_seconds();
    EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 2.0);
    const double thousandths = (now - static_cast<double>(static_cast<long long>(now))) * 1000.0;
    EXPECT_NEAR(thousandths, static_cast<double>(static_cast<long long>(thousandths + 0.5)), 1e-3);
}

TEST(Threads, StartAndCountProcessors) {
    EXPECT_GE(usable_processors(), 1U);
    bool ran = false;
    std::thread thread = start_thread([&ran] { ran = true; });
    thread.join();
    EXPECT_TRUE(ran);
}

TEST(Wipe, ResidentWipeZeroesWhatWasWrittenAndLeavesTheRestUntouched) {
    constexpr std::size_t size = 1U << 20U;
    auto* memory =
        static_cast<std::byte*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    const std::span<std::byte> bytes(memory, size);
    std::fill_n(bytes.begin() + 100, 5000, std::byte{0xA5});
    secure_wipe_resident(bytes.subspan(50));
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; }));
    std::fill_n(bytes.begin(), 64, std::byte{0x5A});
    secure_wipe_resident(bytes.subspan(0, 32));
    EXPECT_EQ(bytes[31], std::byte{0});
    EXPECT_EQ(bytes[32], std::byte{0x5A});  // past the span: kept
    EXPECT_TRUE(lock_in_memory(bytes.subspan(0, 4096)));
    VirtualFree(memory, 0, MEM_RELEASE);
}

TEST(Wipe, StringLosesEveryByteOfItsBuffer) {
    std::string secret;
    secret.reserve(64);
    secret = "password";
    const char* data = secret.data();
    secure_wipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(std::all_of(data, data + 8, [](char c) { return c == '\0'; }));
}

using PendingOutputRemoval = InTemporaryDirectory;

TEST_F(PendingOutputRemoval, OpenOutputGoesWhenItsHandleCloses) {
    const HANDLE file = CreateFileW(L"part.tmp", GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // No path: only the handle can find it.
    EXPECT_TRUE(remove_pending_output(PendingOutput{file, nullptr}));
    EXPECT_NE(GetFileAttributesW(L"part.tmp"), INVALID_FILE_ATTRIBUTES);  // until the handle closes
    CloseHandle(file);
    EXPECT_EQ(GetFileAttributesW(L"part.tmp"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PendingOutputRemoval, WithoutAHandleItIsDeletedByItsName) {
    const HANDLE file =
        CreateFileW(L"part.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(remove_pending_output(PendingOutput{nullptr, L"part.tmp"}));
    EXPECT_EQ(GetFileAttributesW(L"part.tmp"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(remove_pending_output(PendingOutput{nullptr, L"part.tmp"}));  // already gone
    EXPECT_FALSE(remove_pending_output(PendingOutput{}));
}

// The main thread and workers of start_thread read a large secret, and a thread started meanwhile
// reads it too, until `end` runs on the main thread. A thread that sees a wiped byte ends the
// process at once with a status of its own (21 to 23), while the cleanup is still wiping: the
// secret is large, so the wipe takes a while.
[[noreturn]] void read_a_secret_until(const std::function<void()>& end) {
    constexpr std::size_t size = std::size_t{64} << 20U;
    constexpr auto mark = std::byte{0xA5};
    auto* const memory =
        static_cast<std::byte*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (memory == nullptr) ExitProcess(11);
    std::fill_n(memory, size, mark);
    static SecretRegions record;
    record.set(0, std::span<std::byte>(memory, size));
    publish_secret_regions(&record);
    // The wipe starts at the front: a look at the first page sees it begin.
    const auto intact = [memory] {
        const volatile std::byte* secret = memory;
        for (std::size_t i = 0; i < 4096; i += 64) {
            if (secret[i] != mark) return false;
        }
        return true;
    };
    const ULONGLONG deadline = GetTickCount64() + 20000;
    const HANDLE started = CreateSemaphoreW(nullptr, 0, 16, nullptr);
    constexpr int workers = 3;
    for (int i = 0; i < workers; ++i) {
        start_thread([&] {
            ReleaseSemaphore(started, 1, nullptr);
            while (GetTickCount64() < deadline) {
                if (!intact()) TerminateProcess(GetCurrentProcess(), 21);
            }
        }).detach();
    }
    // Registered neither: it goes on during the cleanup, starting one thread after another.
    std::thread([&] {
        for (bool first = true; GetTickCount64() < deadline; first = false) {
            start_thread([&] {
                if (!intact()) TerminateProcess(GetCurrentProcess(), 22);
            }).join();
            if (first) ReleaseSemaphore(started, 1, nullptr);
        }
    }).detach();
    for (int i = 0; i < workers + 1; ++i) WaitForSingleObject(started, INFINITE);
    end();
    while (GetTickCount64() < deadline) {
        if (!intact()) TerminateProcess(GetCurrentProcess(), 23);
    }
    ExitProcess(14);
}

// Ctrl-C: the control handler suspends the readers before it wipes the secret, so none sees a
// wiped byte; a thread started meanwhile waits instead of reading it.
TEST(ExclusiveCleanup, NoRegisteredThreadSeesTheSecretWiped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FreeConsole();
            if (!AllocConsole()) ExitProcess(10);
            install_interrupt_handlers();
            read_a_secret_until([] {
                if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) ExitProcess(13);
            });
        },
        ::testing::ExitedWithCode(static_cast<int>(interrupted_exit_status)), "");
}

// Ctrl-C while the dialogue is written into a pipe that nobody reads: the stuck write holds no
// lock the handler needs, and the handler's own write of the rest is given up on after a second.
TEST(ExclusiveCleanup, AReaderThatTakesNothingDoesNotHoldCtrlCOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FreeConsole();
            if (!AllocConsole()) ExitProcess(10);
            HANDLE read_end = nullptr;
            HANDLE write_end = nullptr;
            if (!CreatePipe(&read_end, &write_end, nullptr, 4096)) ExitProcess(11);
            SetStdHandle(STD_OUTPUT_HANDLE, write_end);
            install_interrupt_handlers();
            static WindowsConsole console;  // never destroyed: the process ends under it
            HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            std::thread([started] {
                SetEvent(started);
                console.bytes(std::string(1 << 20, 'x'));  // more than the pipe holds
                console.flush();
                ExitProcess(12);  // the write went through: nobody read it
            }).detach();
            WaitForSingleObject(started, INFINITE);
            Sleep(300);  // the write is under way and stuck
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) ExitProcess(13);
            Sleep(10000);
            ExitProcess(14);  // the handler never ended it
        },
        ::testing::ExitedWithCode(static_cast<int>(interrupted_exit_status)), "");
}

// A fault of the program that nothing handles: the filter that ends the process before any dump
// suspends the other readers before it wipes, and ends with the fault's code.
TEST(ExclusiveCleanup, AFaultSuspendsTheOtherThreadsBeforeTheWipe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            keep_secrets_private();
            read_a_secret_until(
                [] { RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr); });
        },
        ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)), "");
}

}  // namespace
}  // namespace vok::platform
