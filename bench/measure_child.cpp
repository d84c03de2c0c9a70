// vok_measure_child REPORT COMMAND...: runs COMMAND with this process's standard streams and
// writes to the file REPORT one line: exit status, CPU seconds (user + system of the command
// and all it waited for), its write calls (/proc/PID/io, read before it is reaped) and its
// peak resident memory in KiB.
//
// bench/run_bench.py measures through this small process rather than forking from Python
// itself: a child's peak memory counts the memory of the process it was forked from until its
// exec, and Python's would hide every tool's own figure.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vok_measure_child REPORT COMMAND...\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("vok_measure_child: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("vok_measure_child: exec");
        _exit(127);
    }
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
    }
    long long writes = -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(child));
    if (FILE* io = std::fopen(path, "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, io) != nullptr)
            if (std::sscanf(line, "syscw: %lld", &writes) == 1) break;
        std::fclose(io);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::perror("vok_measure_child: report");
        return 2;
    }
    std::fprintf(report, "%d %.6f %lld %ld\n", code, cpu, writes, usage.ru_maxrss);
    std::fclose(report);
    return code;
}
