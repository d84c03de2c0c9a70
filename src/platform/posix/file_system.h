#pragma once
// The file system: inputs, outputs replaced whole (named together by the commit window, in
// commit_window.h), paths and patterns.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vok::platform {

class CommitWindow;

class PosixFileSystem final : public FileSystem {
public:
    // How a new output is made before it is complete: without a name where the system can
    // (nothing is ever left behind), or as a hidden named file beside the output.
    enum class NewFiles { anonymous, named };
    // How a nameless file gets its name: by its descriptor, or through /proc where the kernel
    // lets only the privileged link a descriptor.
    enum class LinkWay { descriptor, proc };
    struct OutputDirectory;

    explicit PosixFileSystem(NewFiles new_files = default_new_files(),
                             LinkWay link_way = LinkWay::descriptor);
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    std::optional<std::string> absolute_path(std::string_view text) override;
    std::vector<std::string> find_matches(std::string_view pattern, Error& error) override;
    std::unique_ptr<ByteSource> open_input(const std::string& path, Error& error) override;
    std::unique_ptr<ByteSource> open_match(const std::string& path, Error& error) override;
    std::unique_ptr<ByteSink> create_output(const std::string& path, const ByteSource& input,
                                            Error& error) override;
    std::optional<OutputFailure> finish(std::unique_ptr<ByteSink> output, const std::string& path) override;
    std::optional<OutputFailure> close_window() override;
    bool waiting(const std::string& path) override;

    // Nameless files only where a name can surely be given to them afterwards (/proc is there).
    static NewFiles default_new_files();

private:
    mode_t creation_mask();  // the process's umask, as it was at the first output
    // The directory outputs of `path` go to, held open while it is still the one the path names.
    std::shared_ptr<OutputDirectory> output_directory(const std::string& path);
    std::unique_ptr<ByteSink> create_anonymous(const std::shared_ptr<OutputDirectory>& directory,
                                               const std::string& path, const ByteSource& input,
                                               Error& error);
    std::unique_ptr<ByteSink> create_named(const std::string& path, const ByteSource& input, Error& error);

    NewFiles new_files_;
    LinkWay link_way_;  // how each directory starts
    std::optional<mode_t> creation_mask_;
    std::shared_ptr<OutputDirectory> directory_;  // the last one outputs went to
    std::unique_ptr<CommitWindow> window_;        // made at the first output that waits
};

}  // namespace vok::platform
