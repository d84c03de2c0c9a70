#include "frontend/batch.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "cipher/cipher.h"
#include "cipher/trace.h"
#include "frontend/dialogue.h"
#include "frontend/password_dialogue.h"
#include "frontend/pattern_list.h"
#include "frontend/progress.h"
#include "frontend/texts.h"
#include "pipeline/file_pipeline.h"
#include "platform/threads.h"

namespace vok::frontend {

namespace {

constexpr int batch_failed = 1;
constexpr std::string_view vok_mark = ".vok";

// The cipher's trace lines are plain ASCII and go to the console as they are. The last of them
// may end without a line end ("l=0" after a rekey): the progress line must not go over it.
class ConsoleTrace final : public cipher::TraceSink {
public:
    explicit ConsoleTrace(platform::Console& console) : console_(console) {}
    void trace(std::string_view text) override {
        console_.bytes(text);
        if (!text.empty()) {
            line_open_ = !text.ends_with('\n');
        }
    }
    [[nodiscard]] bool line_open() const { return line_open_; }

private:
    platform::Console& console_;
    bool line_open_ = false;
};

// Every failure about one file of the batch ends like the missing input: message, pause, 1.
// Some have a second line.
int stop_batch(Session& session, std::string_view text, std::initializer_list<Value> values,
               std::string_view second_text = {}, std::initializer_list<Value> second_values = {}) {
    if (session.standard_error != nullptr) {
        session.standard_error->clear_progress();  // the message starts a line of its own
    }
    say(session.console, text, values);
    if (!second_text.empty()) {
        say(session.console, second_text, second_values);
    }
    session.console.pause(texts::pause_prompt);
    return batch_failed;
}

// The failed write of an output that was handed over for its name: not made whole (removed, or
// left hidden), or named but in a folder that could not be flushed.
int stop_for_output(Session& session, const platform::OutputFailure& failure) {
    const std::string_view text = failure.error.folder_not_flushed ? texts::folder_not_flushed
                                  : failure.left_behind            ? texts::write_failed_left
                                                                   : texts::write_failed;
    return stop_batch(session, text, {failure.path, Value::system_text(failure.error.reason())});
}

// Names the outputs finished so far; 0 when all of them got their names, else the exit status,
// with the first that failed reported as a failed write: nothing after it is named.
int close_window(Session& session) {
    if (const std::optional<platform::OutputFailure> failure = session.files.close_window()) {
        return stop_for_output(session, *failure);
    }
    return 0;
}

// The files finished before this one are named before its failure is told; should one of them
// fail, that is the failure told, as the first.
int fail_file(Session& session, std::string_view text, std::initializer_list<Value> values,
              std::string_view second_text = {}, std::initializer_list<Value> second_values = {}) {
    if (const int status = close_window(session); status != 0) return status;
    return stop_batch(session, text, values, second_text, second_values);
}

// Removes an unfinished output; false when its new file could not be removed, so that the
// message does not say that nothing was left.
bool drop_output(std::unique_ptr<platform::ByteSink>& output) {
    const bool gone = output->abandon();
    output.reset();
    return gone;
}

// The refusal of an output name that holds no regular file, by what it holds.
std::string_view not_regular_text(platform::NotRegular kind) {
    switch (kind) {
        case platform::NotRegular::symlink:
            return texts::output_is_symlink;
        case platform::NotRegular::directory:
            return texts::output_is_directory;
        case platform::NotRegular::fifo:
            return texts::output_is_fifo;
        case platform::NotRegular::socket:
            return texts::output_is_socket;
        case platform::NotRegular::device:
        case platform::NotRegular::none:
            break;
    }
    return texts::output_is_device;
}

// Opens the working path as the input; 0 when it is open, else the exit status. A name a wildcard
// found may have been planted: only a regular file of that kind is opened, never waited for.
int open_input(Session& session, bool found_by_wildcard, std::unique_ptr<platform::ByteSource>& input) {
    // An input that is the output of a file still waiting is read as that output, whole.
    if (session.files.waiting(session.source_text)) {
        if (const int status = close_window(session); status != 0) return status;
    }
    platform::Error error;
    input = found_by_wildcard ? session.files.open_match(session.source_text, error)
                              : session.files.open_input(session.source_text, error);
    if (input) return 0;
    if (const int status = close_window(session); status != 0) return status;
    // A name that leads to no file gets the one line. A file that is there but cannot be
    // opened gets its name and the reason too, or the user would look for a missing file.
    if (!error.no_file()) {
        say(session.console, texts::no_input);
        return fail_file(session, texts::input_not_opened,
                         {session.source_text, Value::system_text(error.reason())});
    }
    if (error.is_directory()) {
        say(session.console, texts::no_input);
        return fail_file(session, texts::input_is_directory, {session.source_text});
    }
    return fail_file(session, texts::no_input, {});
}

// Starts the output under session.output_name for `input`; 0 when it is started, else the exit
// status.
int start_output(Session& session, const platform::ByteSource& input, const std::string& input_path,
                 std::unique_ptr<platform::ByteSink>& output) {
    // Removing ".vok" from a relative path that starts with it (".vok/notes.txt", or
    // "C:.vok/notes.txt" on a system of drives) would put the output at the root of the file
    // system, far from anything the user named.
    if (!session.files.is_rooted(input_path) && session.files.is_rooted(session.output_name)) {
        return fail_file(session, texts::output_outside_tree, {session.output_name, input_path});
    }
    // The same input listed twice (a.txt?*.txt) only writes its output again, the same bytes.
    if (const auto earlier = session.batch_outputs.find(session.output_name);
        earlier != session.batch_outputs.end() && earlier->second != input_path) {
        return fail_file(session, texts::output_written_before,
                         {session.output_name, earlier->second, input_path});
    }
    platform::Error error;
    output = session.files.create_output(session.output_name, input, error);
    if (output) return 0;
    if (error.same_file) {
        return fail_file(session, texts::output_is_input, {session.output_name, input_path});
    }
    if (error.not_regular != platform::NotRegular::none) {
        return fail_file(session, not_regular_text(error.not_regular), {session.output_name});
    }
    return fail_file(session, texts::output_not_created,
                     {session.output_name, Value::system_text(error.reason())});
}

// Streams the input through the cipher into the output and hands the output over for its
// name; 0 when the batch goes on, else the exit status.
// `line_open`: the dialogue's last line has no line end yet.
int transform_file(Session& session, const cipher::BatchKey& batch_key, pipeline::FilePipeline& file_pipeline,
                   BatchProgress& progress, bool line_open, platform::ByteSource& input,
                   const std::string& input_path, std::unique_ptr<platform::ByteSink>& output) {
    progress.start_file(input.size(), line_open);
    const pipeline::FileResult result =
        file_pipeline.run(session.cipher_state, batch_key.keyed_kernel(), input, *output,
                          [&progress](std::size_t count) { progress.advance(count); });
    switch (result.outcome) {
        case pipeline::FileOutcome::done:
            break;
        case pipeline::FileOutcome::write_failed:
            return fail_file(session, drop_output(output) ? texts::write_failed : texts::write_failed_left,
                             {session.output_name, Value::system_text(result.error.reason())});
        case pipeline::FileOutcome::read_failed:
            return fail_file(session, drop_output(output) ? texts::read_failed : texts::read_failed_left,
                             {input_path, Value::system_text(result.error.reason()), session.output_name},
                             result.error.input_changed ? texts::input_changed : std::string_view{},
                             {input_path});
    }
    // It waits for its name with the others of its window: one flush for all of them.
    if (const std::optional<platform::OutputFailure> failure =
            session.files.finish(std::move(output), session.output_name)) {
        return stop_for_output(session, *failure);
    }
    session.batch_outputs.emplace(session.output_name, input_path);
    progress.finish_file();
    return 0;
}

// One list entry; 0 when the batch goes on, else the exit status.
int process_file(Session& session, cipher::BatchKey& batch_key, pipeline::FilePipeline& file_pipeline,
                 BatchProgress& progress, std::size_t index) {
    platform::Console& console = session.console;
    progress.clear();  // the file's lines start where the line was
    say(console, texts::entry_name, {session.file_slots[index]});
    session.source_text = session.file_slots[index];
    say(console, texts::working_path, {session.source_text});

    std::unique_ptr<platform::ByteSource> input;
    const bool found_by_wildcard =
        index < session.found_by_wildcard.size() && session.found_by_wildcard[index];
    if (const int status = open_input(session, found_by_wildcard, input); status != 0) return status;
    const std::string input_path = session.source_text;

    OutputPlan plan = plan_output(session.source_text);
    if (plan.mode == Mode::encrypt) {
        say(console, texts::encrypt_mode);
    }
    session.source_text = std::move(plan.working_path);
    session.output_name = std::move(plan.output_name);
    std::unique_ptr<platform::ByteSink> output;
    if (const int status = start_output(session, *input, input_path, output); status != 0) return status;
    if (plan.mode == Mode::decrypt) {
        say(console, texts::decrypt_mode);
    }

    ConsoleTrace trace(console);
    // The key state of the batch's password, made for the first file and copied for the others.
    const cipher::KeyOutcome outcome = batch_key.prepare(session.cipher_state, trace, [&session] {
        session.start_stamp = session.clock.now_seconds();
        say(session.console, texts::start_stamp, {format_seconds(session.start_stamp)});
    });
    if (outcome != cipher::KeyOutcome::ready) {
        // The output is dropped uncommitted: nothing new is left, and an existing output under
        // that name stays as it was.
        output.reset();
        if (const int status = close_window(session); status != 0) return status;
        say(console,
            outcome == cipher::KeyOutcome::too_short ? texts::key_too_short : texts::password_unusable);
        return batch_failed;
    }
    return transform_file(session, batch_key, file_pipeline, progress, trace.line_open(), *input, input_path,
                          output);
}

}  // namespace

OutputPlan plan_output(std::string_view path) {
    const std::size_t mark = path.find(vok_mark);
    if (mark == std::string_view::npos) {
        std::string output(path);
        output += vok_mark;
        return {Mode::encrypt, std::string(path), std::move(output)};
    }
    std::string working(path);
    working.erase(mark, vok_mark.size());
    return {Mode::decrypt, working, working + ".out"};
}

int run_batch(Session& session, std::string_view text) {
    platform::Console& console = session.console;
    if (text.empty()) {
        say(console, texts::empty_entry);
        return batch_failed;
    }

    const std::size_t pattern_count = split_patterns(session, text);
    say(console, texts::pattern_count, {format_count(pattern_count)});
    const std::optional<std::size_t> listed = expand_patterns(session, pattern_count);
    if (!listed) {
        return batch_failed;
    }
    const std::size_t file_count = *listed;
    say(console, texts::file_count, {format_count(file_count)});
    if (file_count == 0 || session.names_left_out) {
        return batch_failed;
    }

    if (!take_password(session, file_count)) {
        return batch_failed;
    }
    cipher::BatchKey batch_key(std::span(reinterpret_cast<const std::uint8_t*>(session.password_text.data()),
                                         session.password_text.size()));
    // The keystream of the batch, made once; its threads never take an interrupt: the handler
    // must run on this thread, which it stops.
    pipeline::FilePipeline file_pipeline(session.io_buffer, pipeline::plan_for(platform::usable_processors()),
                                         platform::start_thread);
    // Its copy of the key state, its kernel tables and its keystream are wiped on interrupts too.
    const platform::HeldSecretRegions key_secrets(session.secrets, batch_key.secret_regions());
    file_pipeline.hold_secrets(session.secrets);

    // After the password: the time it took to type is no part of the batch.
    BatchProgress progress(session.standard_error, console, session.clock, file_count);
    for (std::size_t index = 0; index < file_count; ++index) {
        try {
            if (const int status = process_file(session, batch_key, file_pipeline, progress, index);
                status != 0) {
                return status;
            }
        } catch (const cipher::KeyNotReady&) {
            // The key was wiped under the batch: its output is gone unfinished, not left in clear.
            progress.clear();
            if (const int status = close_window(session); status != 0) return status;
            say(console, texts::key_lost, {session.output_name});
            return batch_failed;
        } catch (...) {
            // Memory ran out, or something else gave way: the unfinished output is gone with the
            // unwinding; the finished ones are named before the failure is told, or they would
            // go with the window. Closing it needs no memory.
            progress.clear();
            if (const int status = close_window(session); status != 0) return status;
            throw;
        }
    }

    progress.clear();
    if (const int status = close_window(session); status != 0) return status;
    say(console, texts::list_done);
    const double now = session.clock.now_seconds();
    say(console, texts::elapsed, {format_seconds(now - session.start_stamp)});
    say(console, texts::finished);
    console.pause(texts::pause_prompt);
    return 0;
}

}  // namespace vok::frontend
