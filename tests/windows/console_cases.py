#!/usr/bin/env python3
"""vok.exe at a console: under Wine, a Unix pseudo-terminal is a Windows console. And the cases
that only Windows has or only this harness can set up under Wine, with the dialogue piped.

console_cases.py LAUNCHER NATIVE_VOK: LAUNCHER runs vok.exe (build/windows/vok), NATIVE_VOK is the
POSIX build, whose output bytes the Windows program must match. Each case runs in a temporary
directory of its own; the exit status is the number of failed cases.
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

PASSWORD = b"console-pw9"
# Ctrl-C ends a console program with STATUS_CONTROL_C_EXIT (0xC000013A); a Unix parent of Wine
# sees its low byte.
CONTROL_C_EXIT = 0xC000013A & 0xFF


class Terminal:
    """The program in a pseudo-terminal, its screen output kept."""

    def __init__(self, argv, directory):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            os.environ["LC_ALL"] = "C.UTF-8"
            os.execv(argv[0], argv)
        self.screen = b""
        self.status = None  # the exit status once it has ended

    def read_until(self, wanted, seconds):
        """Reads until `wanted` has been shown; False when it is not shown in time."""
        end = time.monotonic() + seconds
        while wanted not in self.screen:
            if not self._read(end - time.monotonic()):
                return False
        return True

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while self._read(end - time.monotonic()):
            pass

    def _read(self, timeout):
        if timeout <= 0:
            return False
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        self.screen += data
        return bool(data)

    def type(self, data):
        # Wine puts the terminal in raw mode only once the console read has begun: typed before
        # that, the terminal would turn the Enter key's "\r" into "\n".
        self.read_for(0.7)
        os.write(self.fd, data)

    def running(self):
        if self.status is not None:
            return False
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return True
        self.status = os.waitstatus_to_exitcode(status)
        return False

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while self.running():
            if time.monotonic() > end:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
                return None
            self.read_for(0.05)
        self.read_for(0.2)
        return self.status


def native_output(native, directory, name):
    """What the POSIX build writes for `name` under the same password."""
    with tempfile.TemporaryDirectory() as other:
        shutil.copy(os.path.join(directory, name), other)
        subprocess.run([native], cwd=other, input=name.encode() + b"\n" + PASSWORD + b"\n" + PASSWORD + b"\n",
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        with open(os.path.join(other, name + ".vok"), "rb") as f:
            return f.read()


def password_unseen_and_pause_takes_one_key(launcher, native, directory):
    with open(os.path.join(directory, "a.txt"), "wb") as f:
        f.write(os.urandom(100_000))
    term = Terminal([launcher], directory)
    problems = []
    if not term.read_until("入力ファイル名".encode(), 30):
        return ["no prompt for the file name: %r" % term.screen[-300:]]
    term.type(b"a.txt\r")
    for _ in range(2):  # encrypting asks twice
        if not term.read_until("パスワード".encode(), 20):
            return ["no password prompt: %r" % term.screen[-300:]]
        shown = len(term.screen)
        term.type(PASSWORD + b"\r")
        term.read_for(1.0)
        if PASSWORD in term.screen[shown:]:
            problems.append("the password was echoed")
        term.screen = term.screen.replace("パスワード".encode(), b"", 1)
    if not term.read_until("続行するには".encode(), 30):
        return problems + ["no pause: %r" % term.screen[-300:]]
    term.read_for(1.5)
    if not term.running():
        problems.append("the pause did not wait for a key (status %s)" % term.status)
    term.type(b"x")
    status = term.wait(15)
    if status != 0:
        problems.append("after one key the status is %s, not 0" % status)
    with open(os.path.join(directory, "a.txt.vok"), "rb") as f:
        if f.read() != native_output(native, directory, "a.txt"):
            problems.append("a.txt.vok differs from the native build's")
    return problems


def control_c_mid_file_leaves_the_old_output(launcher, native, directory):
    del native
    big = os.path.join(directory, "big.bin")
    with open(big, "wb") as f:
        f.truncate(3 << 30)  # long enough to be interrupted, quick to make
    with open(big + ".vok", "wb") as f:
        f.write(b"the old output\n")
    term = Terminal([launcher], directory)
    if not term.read_until("入力ファイル名".encode(), 30):
        return ["no prompt for the file name"]
    term.type(b"big.bin\r")
    for _ in range(2):
        if not term.read_until("パスワード".encode(), 20):
            return ["no password prompt"]
        term.type(PASSWORD + b"\r")
        term.screen = term.screen.replace("パスワード".encode(), b"", 1)
    if not term.read_until(b"%", 60):  # the progress line: the file is being written
        return ["no progress shown: %r" % term.screen[-300:]]
    term.type(b"\x03")
    status = term.wait(30)
    problems = []
    if status != CONTROL_C_EXIT:
        problems.append("Ctrl-C ended it with %s, not %d" % (status, CONTROL_C_EXIT))
    left = sorted(os.listdir(directory))
    if left != ["big.bin", "big.bin.vok"]:
        problems.append("files left: %s" % left)
    with open(big + ".vok", "rb") as f:
        if f.read() != b"the old output\n":
            problems.append("the old output was changed")
    return problems


def control_c_at_the_password_prompt_leaves_nothing(launcher, native, directory):
    del native
    with open(os.path.join(directory, "a.txt"), "wb") as f:
        f.write(b"plain text\n")
    term = Terminal([launcher], directory)
    if not term.read_until("入力ファイル名".encode(), 30):
        return ["no prompt for the file name"]
    term.type(b"a.txt\r")
    if not term.read_until("パスワード".encode(), 20):
        return ["no password prompt"]
    term.type(b"half")  # typed unseen, never ended
    term.type(b"\x03")
    status = term.wait(30)
    problems = []
    if status != CONTROL_C_EXIT:
        problems.append("Ctrl-C ended it with %s, not %d" % (status, CONTROL_C_EXIT))
    if b"half" in term.screen:
        problems.append("the password typed so far was shown")
    if sorted(os.listdir(directory)) != ["a.txt"]:
        problems.append("files left: %s" % sorted(os.listdir(directory)))
    return problems


def piped_runs(launcher, directory, entries):
    """One run of the program for each entry, its dialogue piped in (the entry, then the
    password twice: only a console asks twice); what did not end with status 0."""
    problems = []
    for typed in entries:
        run = subprocess.run([launcher], cwd=directory, input=typed + b"\n" + PASSWORD + b"\n" + PASSWORD + b"\n",
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
        if run.returncode != 0:
            problems.append("%s ended with %s, not 0" % (typed.decode(), run.returncode))
    return problems


def names_in_other_case_find_the_files(launcher, native, directory):
    """Piped, not at a console: a name or pattern typed in other case finds the files, as the
    system's own names do, and the outputs are named as the system spells the inputs."""
    for name in ("report.txt", "Notes.txt", "other.dat"):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(os.urandom(5000))
    problems = piped_runs(launcher, directory, (b"*.TXT", b"OTHER.DAT"))
    left = sorted(os.listdir(directory))
    wanted = ["Notes.txt", "Notes.txt.vok", "other.dat", "other.dat.vok", "report.txt", "report.txt.vok"]
    if left != wanted:
        return problems + ["files left: %s" % left]
    for name in ("report.txt", "Notes.txt", "other.dat"):
        with open(os.path.join(directory, name + ".vok"), "rb") as f:
            if f.read() != native_output(native, directory, name):
                problems.append("%s.vok differs from the native build's" % name)
    return problems


def backslash_path_round_trip(launcher, native, directory):
    """Piped: a pattern with a backslash path encrypts the folder's files to the native build's
    bytes, and a second run over the outputs gives the inputs back."""
    folder = os.path.join(directory, "sub")
    os.mkdir(folder)
    inputs = {}
    for name, size in (("a.txt", 0), ("b.txt", 33), ("c.txt", 300000)):
        inputs[name] = os.urandom(size)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(inputs[name])
    problems = piped_runs(launcher, directory, (b"sub\\*.txt", b"sub\\*.vok"))
    left = sorted(os.listdir(folder))
    wanted = sorted([n for n in inputs] + [n + ".vok" for n in inputs] + [n + ".out" for n in inputs])
    if left != wanted:
        return problems + ["files left in sub: %s" % left]
    for name, data in inputs.items():
        with open(os.path.join(folder, name + ".vok"), "rb") as f:
            if f.read() != native_output(native, folder, name):
                problems.append("sub\\%s.vok differs from the native build's" % name)
        with open(os.path.join(folder, name + ".out"), "rb") as f:
            if f.read() != data:
                problems.append("sub\\%s.out is not the input" % name)
    return problems


def shift_jis_names_ending_in_the_backslash_byte(launcher, native, directory):
    """Piped, in code page 932: names whose second byte is that of "\\" (表 0x95 0x5C, 十, 予), typed
    alone and after a folder ("sub\\表.txt"), are encrypted and their outputs decrypted. Each
    dialogue is the native build's in ja_JP.SJIS for the same names typed with "/"; the files are
    the native build's too."""
    if b"ja_jp.sjis" not in subprocess.run(["locale", "-a"], capture_output=True, check=False).stdout.lower():
        raise Skipped("the ja_JP.SJIS locale is not installed")
    data = os.urandom(3000)
    entries = (("表.txt",), ("sub", "表.txt"), ("十", "予.txt"))
    env = dict(os.environ, LC_ALL="ja_JP.SJIS")  # the launcher then passes code page 932 through
    dialogues = {}
    # Wine keeps its names in UTF-8 on disk; the native build in its locale's bytes.
    for program, where, separator, on_disk in ((launcher, "wine", "\\", "utf-8"), (native, "native", "/", "cp932")):
        top = os.path.join(directory, where)
        for parts in entries:
            os.makedirs(os.path.join(top, *parts[:-1]).encode(on_disk), exist_ok=True)
            with open(os.path.join(top, *parts).encode(on_disk), "wb") as f:
                f.write(data)
        for parts in entries:
            for step in ("", ".vok"):
                typed = (separator.join(parts) + step).encode("cp932")
                run = subprocess.run([program], cwd=top, env=env, input=typed + b"\n" + PASSWORD + b"\n",
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=False)
                dialogues.setdefault(where, []).append((run.returncode, masked(run.stdout), typed))
    problems = []
    for (status, out, typed), (native_status, native_out, native_typed) in zip(dialogues["wine"], dialogues["native"]):
        name = typed.decode("cp932")
        if status != 0 or native_status != 0:
            problems.append("%s: statuses %s and %s (native), not 0" % (name, status, native_status))
        # The lines that echo the entered text show its "\\"; the full path is where each ran.
        if out.replace(typed, native_typed).replace(b"/wine/", b"/native/") != native_out:
            problems.append("%s: the dialogue differs from the native build's: %r" % (name, out[-400:]))
    def content(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    for parts in entries:
        wine_path = os.path.join(directory, "wine", *parts).encode("utf-8")
        native_path = os.path.join(directory, "native", *parts).encode("cp932")
        encrypted = content(wine_path + b".vok")
        if encrypted is None or encrypted != content(native_path + b".vok"):
            problems.append("%s.vok is missing or differs from the native build's" % "/".join(parts))
        if content(wine_path + b".out") != data:
            problems.append("%s.out is missing or not the input" % "/".join(parts))
    return problems


def shift_jis_name_typed_at_the_console(launcher, native, directory):
    """At a console: "sub\\表.txt" typed (the terminal's UTF-8, which the console reads as 表,
    0x95 0x5C in code page 932) encrypts sub\\表.txt to the native build's bytes."""
    os.mkdir(os.path.join(directory, "sub"))
    data = os.urandom(2000)
    with open(os.path.join(directory, "sub", "表.txt"), "wb") as f:
        f.write(data)
    term = Terminal([launcher], directory)
    if not term.read_until("入力ファイル名".encode(), 30):
        return ["no prompt for the file name: %r" % term.screen[-300:]]
    term.type("sub\\表.txt\r".encode())
    for _ in range(2):  # encrypting asks twice
        if not term.read_until("パスワード".encode(), 20):
            return ["no password prompt: %r" % term.screen[-300:]]
        term.type(PASSWORD + b"\r")
        term.screen = term.screen.replace("パスワード".encode(), b"", 1)
    problems = []
    if not term.read_until("続行するには".encode(), 30):
        problems.append("no pause after the file: %r" % term.screen[-300:])
    term.read_for(1.0)
    term.type(b"x")
    status = term.wait(15)
    if status != 0:
        problems.append("status %s, not 0: %r" % (status, term.screen[-300:]))
    if 'Directory-path: "sub"'.encode() not in term.screen:
        problems.append("the directory part is not sub: %r" % term.screen[-600:])
    folder = os.path.join(directory, "sub")
    if sorted(os.listdir(folder)) != ["表.txt", "表.txt.vok"]:
        return problems + ["files left in sub: %s" % sorted(os.listdir(folder))]
    with open(os.path.join(folder, "表.txt.vok"), "rb") as f:
        if f.read() != native_output(native, folder, "表.txt"):
            problems.append("sub\\表.txt.vok differs from the native build's")
    return problems


class Skipped(Exception):
    """The machine cannot run the case."""


def masked(out):
    """The dialogue with its timing and the system's reason for a failure masked."""
    out = re.sub(rb"\n=-?[0-9]+\.[0-9]{3}\n", b"\n=#\n", out)
    out = re.sub(rb"\nclock=-?[0-9]+\.[0-9]{3}\n", b"\nclock=#\n", out)
    return re.sub(rb" \([^()\n]*\)\xe3\x80\x82", b" (REASON)\xe3\x80\x82", out)


def on_a_full_disk(program, directory, wine_prefix):
    """Runs `program` in a small tmpfs of a private mount namespace holding stage/, its files
    copied to left/ afterwards. Under Wine the namespace has a wineserver of its own (the one
    outside would open the files outside), on the prefix seen through an overlay that takes
    whatever it writes. Returns the status and the dialogue."""
    page = os.sysconf("SC_PAGESIZE")
    script = "mount -t tmpfs -o size=%d vok-test small && cp -a stage/. small/ && cd small || exit 125\n" % (16 * page)
    if wine_prefix:
        for sub in ("upper", "work", "left"):
            os.makedirs(os.path.join(directory, sub), exist_ok=True)
        script = ('mount -t overlay overlay -o lowerdir="$WINEPREFIX",upperdir=upper,workdir=work "$WINEPREFIX" '
                  "|| exit 125\n") + script
    else:
        os.makedirs(os.path.join(directory, "left"), exist_ok=True)
    script += '"$1"; status=$?\n'
    if wine_prefix:
        script += "wineserver -k\n"
    script += "cp -a . ../left/ || exit 125\nexit $status\n"
    os.makedirs(os.path.join(directory, "small"), exist_ok=True)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    run = subprocess.run(["unshare", "-Urm", "sh", "-c", script, "sh", program], cwd=directory, env=env,
                         input=b"a.txt\n" + PASSWORD + b"\n" + PASSWORD + b"\n", stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=120, check=False)
    if run.returncode == 125:
        raise Skipped("a private tmpfs cannot be made here: %r" % run.stderr[-300:])
    return run.returncode, run.stdout


def disk_full_keeps_the_old_output(launcher, native, directory):
    """The disk fills up while the output is written: the message of a failed write (the
    system's reason aside, the native build's text), and the old output as it was."""
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or shutil.which("unshare") is None:
        raise Skipped("needs WINEPREFIX and unshare")
    page = os.sysconf("SC_PAGESIZE")
    data, old = os.urandom(10 * page - 100), os.urandom(2 * page - 100)
    results = []
    for program, wine_prefix in ((native, None), (launcher, prefix)):
        run_directory = os.path.join(directory, "wine" if wine_prefix else "native")
        os.makedirs(os.path.join(run_directory, "stage"))
        for name, content in (("a.txt", data), ("a.txt.vok", old)):
            with open(os.path.join(run_directory, "stage", name), "wb") as f:
                f.write(content)
        results.append(on_a_full_disk(program, run_directory, wine_prefix))
    (native_status, native_out), (status, out) = results
    problems = []
    if native_status != 1 or status != 1:
        problems.append("statuses %s (native) and %s, not 1" % (native_status, status))
    if "書き込めません".encode() not in out:
        problems.append("no write failure told: %r" % out[-300:])
    # The full path is where each ran.
    if masked(out).replace(b"/wine/", b"/native/") != masked(native_out):
        problems.append("the dialogue differs from the native build's: %r" % out[-400:])
    left = os.path.join(directory, "wine", "left")
    if sorted(os.listdir(left)) != ["a.txt", "a.txt.vok"]:
        problems.append("files left: %s" % sorted(os.listdir(left)))
    else:
        with open(os.path.join(left, "a.txt.vok"), "rb") as f:
            if f.read() != old:
                problems.append("the old output was changed")
    return problems


def main():
    launcher, native = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failed = 0
    for case in (password_unseen_and_pause_takes_one_key, control_c_mid_file_leaves_the_old_output,
                 control_c_at_the_password_prompt_leaves_nothing, names_in_other_case_find_the_files,
                 backslash_path_round_trip, shift_jis_names_ending_in_the_backslash_byte,
                 shift_jis_name_typed_at_the_console,
                 disk_full_keeps_the_old_output):
        with tempfile.TemporaryDirectory(prefix="vok-console-") as directory:
            started = time.monotonic()
            try:
                problems = case(launcher, native, directory)
                verdict = "FAILED" if problems else "OK"
            except Skipped as reason:
                problems, verdict = [], "SKIP"
                print("    skipped: %s" % reason)
            print("[%6s ] %s (%.1f s)" % (verdict, case.__name__, time.monotonic() - started))
            for problem in problems:
                print("    " + problem)
            failed += bool(problems)
    return failed


if __name__ == "__main__":
    sys.exit(main())
