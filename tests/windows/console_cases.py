#!/usr/bin/env python3
"""vok.exe at a console: under Wine, a Unix pseudo-terminal is a Windows console. And the cases
that only Windows has or only this harness can set up under Wine, with the dialogue piped.

console_cases.py LAUNCHER NATIVE_VOK [CASE...]: LAUNCHER runs vok.exe (build/windows/vok), NATIVE_VOK is the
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

    def __init__(self, argv, directory, locale="C.UTF-8", locale_path=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            os.environ["LC_ALL"] = locale
            if locale_path:
                os.environ["LOCPATH"] = locale_path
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

    def read_until_any(self, wanted, seconds):
        """Reads until one of `wanted` has been shown; False when none is shown in time."""
        end = time.monotonic() + seconds
        while not any(w in self.screen for w in wanted):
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


def native_output(native, directory, name, password=PASSWORD, locale="C.UTF-8"):
    """What the POSIX build writes for `name` under the same password (bytes in `locale`'s
    encoding)."""
    with tempfile.TemporaryDirectory() as other:
        shutil.copy(os.path.join(directory, name), other)
        subprocess.run([native], cwd=other, input=name.encode() + b"\n" + password + b"\n" + password + b"\n",
                       env=dict(os.environ, LC_ALL=locale), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
        with open(os.path.join(other, name + ".vok"), "rb") as f:
            return f.read()


def wine_command(launcher, command):
    """argv that runs `command` (cmd.exe's syntax; VOK stands for vok.exe) in cmd.exe under
    the launcher's Wine prefix."""
    with open(launcher) as f:
        prefix = re.search(r"WINEPREFIX:=([^}]*)\}", f.read())
    exe = "Z:" + os.path.join(os.path.dirname(launcher), "vok.exe").replace("/", "\\")
    script = 'WINEPREFIX="${WINEPREFIX:-$1}" WINEDEBUG=-all exec wine cmd /c "$2"'
    return ["/bin/sh", "-c", script, "sh", prefix.group(1) if prefix else "", command.replace("VOK", exe)]


def typed_dialogue(argv, directory, name, passwords):
    """The program at a console: `name`, then each password at its prompt, then a key at the
    pause if it comes. The terminal once it has ended."""
    term = Terminal(argv, directory)
    if not term.read_until("入力ファイル名".encode(), 30):
        raise AssertionError("no prompt for the file name: %r" % term.screen[-300:])
    term.type(name + b"\r")
    prompt, pause = "パスワード".encode(), "続行するには".encode()
    for password in passwords:
        if not term.read_until_any((prompt, pause), 20) or pause in term.screen:
            break
        term.type(password + b"\r")
        term.screen = term.screen.replace(prompt, b"", 1)
    if term.read_until(pause, 20):
        term.type(b"x")
    term.wait(20)
    return term


def enter_name_and_password(term, name):
    """`name` at the file-name prompt, then the password at both prompts of a batch that
    encrypts: the problems met, none once both were typed."""
    if not term.read_until("入力ファイル名".encode(), 30):
        return ["no prompt for the file name: %r" % term.screen[-300:]]
    term.type(name + b"\r")
    for _ in range(2):
        if not term.read_until("パスワード".encode(), 20):
            return ["no password prompt: %r" % term.screen[-300:]]
        term.type(PASSWORD + b"\r")
        term.screen = term.screen.replace("パスワード".encode(), b"", 1)
    return []


NOT_IN_CODE_PAGE = "このコンソールの文字コードで表せない".encode()


def passwords_outside_the_code_page_are_refused(launcher, native, directory):
    """A password of letters that code page 932 lacks, typed at a console in it: refused with
    the way out named, not turned into "?????????", a key anyone could guess."""
    del native
    problems = []
    for password in ("ñéüåøçàèì", "한국어비밀번호입니"):
        with open(os.path.join(directory, "a.txt"), "wb") as f:
            f.write(b"plain text\n")
        term = typed_dialogue([launcher], directory, b"a.txt", [password.encode()])
        if term.status != 1:
            problems.append("%s: status %s, not 1" % (password, term.status))
        # The way out, wherever the terminal wraps the line.
        if NOT_IN_CODE_PAGE not in term.screen or b"chcp" not in term.screen or b"65001" not in term.screen:
            problems.append("%s: not told: %r" % (password, term.screen[-400:]))
        if sorted(os.listdir(directory)) != ["a.txt"]:
            problems.append("%s: files left: %s" % (password, sorted(os.listdir(directory))))
        for name in os.listdir(directory):
            os.remove(os.path.join(directory, name))
    return problems


def typed_passwords_give_the_native_key(launcher, native, directory):
    """The same password gives the same key on both systems in the same encoding: Japanese at
    a console in code page 932 and natively in ja_JP.SJIS, letters outside it at a console
    after chcp 65001 and natively in C.UTF-8."""
    with open(os.path.join(directory, "a.txt"), "wb") as f:
        f.write(os.urandom(5000))
    runs = [("日本語のパスワードです", [launcher], "cp932", "ja_JP.SJIS"),
            ("ñéüåøçàèì", wine_command(launcher, "chcp 65001 >nul & VOK"), "utf-8", "C.UTF-8"),
            ("한국어비밀번호입니", wine_command(launcher, "chcp 65001 >nul & VOK"), "utf-8", "C.UTF-8")]
    if "ja_JP.sjis" not in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split():
        raise Skipped("the ja_JP.SJIS locale is not made (localedef -i ja_JP -f SHIFT_JIS ja_JP.SJIS)")
    problems = []
    for password, argv, encoding, locale in runs:
        output = os.path.join(directory, "a.txt.vok")
        if os.path.exists(output):
            os.remove(output)
        term = typed_dialogue(argv, directory, b"a.txt", [password.encode()] * 2)
        if term.status != 0 or not os.path.exists(output):
            problems.append("%s: status %s: %r" % (password, term.status, term.screen[-300:]))
            continue
        with open(output, "rb") as f:
            if f.read() != native_output(native, directory, "a.txt", password.encode(encoding), locale):
                problems.append("%s: a.txt.vok differs from the native build's in %s" % (password, locale))
    return problems


def names_outside_the_code_page_are_told(launcher, native, directory):
    """A name code page 932 cannot spell: typed, it is told, not split at a "?"; matched by a
    pattern, it is told, not left out in silence, and the batch does not end with success."""
    del native
    for name in ("café.txt", "b.txt"):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(b"plain text\n")
    problems = []
    term = typed_dialogue([launcher], directory, "café.txt".encode(), [PASSWORD] * 2)
    if term.status != 1 or NOT_IN_CODE_PAGE not in term.screen:
        problems.append("typed: status %s: %r" % (term.status, term.screen[-400:]))
    term = typed_dialogue([launcher], directory, b"*.txt", [PASSWORD] * 2)
    if term.status != 1 or "一致する名前のうち 1 個".encode() not in term.screen:
        problems.append("*.txt: status %s: %r" % (term.status, term.screen[-400:]))
    if sorted(os.listdir(directory)) != ["b.txt", "café.txt"]:
        problems.append("files left: %s" % sorted(os.listdir(directory)))
    # Where the console is in UTF-8, the name is spelled and taken.
    term = typed_dialogue(wine_command(launcher, "chcp 65001 >nul & VOK"), directory, b"*.txt", [PASSWORD] * 2)
    if term.status != 0 or sorted(os.listdir(directory)) != ["b.txt", "b.txt.vok", "café.txt", "café.txt.vok"]:
        problems.append("in UTF-8: status %s, files %s" % (term.status, sorted(os.listdir(directory))))
    return problems


def keys_typed_at_the_last_pause_never_reach_cmd(launcher, native, directory):
    """A key for the closing pause and a command typed after it: the command goes nowhere, as
    cmd.exe would run it and keep it in its history."""
    del native
    with open(os.path.join(directory, "a.txt"), "wb") as f:
        f.write(b"plain text\n")
    term = Terminal(wine_command(launcher, "VOK & echo vok-ended & set /p line= & echo got-[%line%]"), directory)
    problems = enter_name_and_password(term, b"a.txt")
    if problems:
        return problems
    if not term.read_until("続行するには".encode(), 30):
        return ["no pause: %r" % term.screen[-300:]]
    term.type(b"xecho LEAKED\r")
    if not term.read_until(b"vok-ended", 20):
        return ["vok did not end: %r" % term.screen[-300:]]
    term.type(b"typed-later\r")  # what cmd reads next, once the rest is gone
    term.wait(20)
    problems = []
    if b"got-[typed-later]" not in term.screen:
        problems.append("cmd read what was typed ahead: %r" % term.screen[-300:])
    return problems


def reasons_show_letters_outside_the_code_page(launcher, native, directory):
    """The system's reason in French ("Accès refusé") at a console in code page 932: shown
    through the console's wide output, whole, not as "Acc?s refus?"."""
    del native
    for name in ("a.txt", "a.txt.vok"):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(b"plain text\n")
    os.chmod(os.path.join(directory, "a.txt.vok"), 0o444)  # read-only to Windows
    # Wine speaks French in a French locale, made here for this case alone.
    locales = os.path.join(directory, "locales")
    os.mkdir(locales)
    made = subprocess.run(["localedef", "-i", "fr_FR", "-f", "UTF-8", os.path.join(locales, "fr_FR.UTF-8")],
                          capture_output=True, check=False) if shutil.which("localedef") else None
    if made is None or not os.path.isdir(os.path.join(locales, "fr_FR.UTF-8")):
        raise Skipped("no French locale can be made here (localedef, /usr/share/i18n/locales/fr_FR)")
    term = Terminal([launcher], directory, locale="fr_FR.UTF-8", locale_path=locales)
    problems = enter_name_and_password(term, b"a.txt")
    if problems:
        return problems
    if term.read_until("続行するには".encode(), 20):
        term.type(b"x")
    status = term.wait(20)
    if "を作成できません".encode() not in term.screen:
        return ["no refusal of the read-only output (status %s): %r" % (status, term.screen[-400:])]
    if "(Accès refusé)".encode() not in term.screen:
        return ["the reason is not shown whole: %r" % term.screen[-400:]]
    return []


def control_c_at_the_file_name_prompt_is_no_empty_entry(launcher, native, directory):
    """Ctrl-C cuts the console's read short before the control handler runs: it ends vok as
    Ctrl-C does, never as an empty entry."""
    del native
    problems = []
    for attempt in range(3):
        term = Terminal([launcher], directory)
        if not term.read_until("入力ファイル名".encode(), 30):
            return ["no prompt for the file name"]
        term.type(b"\x03")
        status = term.wait(30)
        if status != CONTROL_C_EXIT or "ファイル名が入力されませんでした".encode() in term.screen:
            problems.append("attempt %d: status %s: %r" % (attempt, status, term.screen[-300:]))
    return problems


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
    problems = enter_name_and_password(term, b"big.bin")
    if problems:
        return problems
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
    problems = enter_name_and_password(term, "sub\\表.txt".encode())
    if problems:
        return problems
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
                 shift_jis_name_typed_at_the_console, disk_full_keeps_the_old_output,
                 passwords_outside_the_code_page_are_refused, typed_passwords_give_the_native_key,
                 names_outside_the_code_page_are_told, keys_typed_at_the_last_pause_never_reach_cmd,
                 control_c_at_the_file_name_prompt_is_no_empty_entry, reasons_show_letters_outside_the_code_page):
        if sys.argv[3:] and case.__name__ not in sys.argv[3:]:
            continue  # only the cases named after the two programs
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
