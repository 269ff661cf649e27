"""File mode tried as a hostile user would: recipients that are no
mailboxes, memory and file-size limits, files that exist but cannot be read,
a read error while writing, a body with a NUL byte, header values with runs
of blanks longer than a line, a message file that cannot be sent yet,
output files that are mount points or live in folders that keep their names,
signals while the file is written and while it takes its name.

Every run either writes the whole message or fails with its status, leaves
the earlier output file of the same name as it was and no temporary file
beside it. The programs are those of the build tree (see test_cli.py).
"""
import base64
import os
import quopri
import re
import resource
import shutil
import signal
import stat
import subprocess
import unittest

import unprivileged
from test_cli import PROGRAMS, SENDER, Sandbox, SandboxTest, plain_text
from unprivileged import NOBODY, as_nobody

NOMEM = 666 % 256  # the exit code of status 666
BOTH, FULL = ("tarvex", "tarvex-plain"), ("tarvex",)
# Signals whose default action ends the process, as a user, a timer or the
# system may send them.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
                  signal.SIGPWR, signal.SIGABRT, signal.SIGSYS, signal.SIGRTMIN, signal.SIGRTMAX)
OLD_MESSAGE = b"From: old@example.com\r\n\r\nthe earlier message\r\n"


def sanitized(program):
    """True for a build under AddressSanitizer, which reserves more address
    space than any limit worth testing here."""
    with open(PROGRAMS[program], "rb") as f:
        return b"__asan_init" in f.read()


def limit(kind, size):
    """A preexec that sets one resource limit of the child."""
    return lambda: resource.setrlimit(kind, (size, size))


class NobodySandbox(Sandbox):
    """A sandbox in a folder every user can reach, whose runs are made as
    nobody when the tests run as root (see unprivileged.py), with copies of
    the programs that nobody can start wherever the build tree is. A run
    given a preexec of its own runs as the tests' user."""

    def __init__(self):
        self.root = unprivileged.shared_folder("tarvex-e2e-")
        self.home = self.path("home")
        os.makedirs(self.home)
        self.programs = {name: unprivileged.program_for_nobody(path) for name, path in PROGRAMS.items()}

    def run(self, program, args, preexec=as_nobody, **kwargs):
        return Sandbox.run(self, program, args, preexec=preexec, **kwargs)


def runner_ids():
    """The user and group a NobodySandbox's runs are made as."""
    return (NOBODY.pw_uid, NOBODY.pw_gid) if NOBODY else (os.geteuid(), os.getegid())


def give_to_runner(path, mode):
    """Makes path the runs' user's own, with the permission bits mode."""
    if NOBODY:
        os.chown(path, *runner_ids())
    os.chmod(path, mode)
    return path


def is_message(data):
    return data.startswith(b"Date: ") and b"\r\nTo: rcpt@example.org\r\n" in data


def nobody_box(test):
    """A NobodySandbox removed when test ends."""
    box = NobodySandbox()
    test.addCleanup(box.close)
    return box


def changed_for_the_test(test, argv, undo):
    """Runs argv, a change to the system (a mount, a file attribute), and
    registers undo (a list of argument lists, the first that succeeds ends
    it) to run when test ends, even when it fails. Where the change is
    refused (not root, a file system without attributes, a container
    without mounts), test is skipped with the system's reason."""
    if os.geteuid() != 0:
        test.skipTest("%s needs the tests to run as root" % " ".join(argv[:-1]))
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        test.skipTest("%s is refused here: %s" % (" ".join(argv[:-1]), done.stderr.strip()))

    def undo_change():
        for step in undo:
            if subprocess.run(step, capture_output=True).returncode == 0:
                return
    test.addCleanup(undo_change)


def mount(test, args, target):
    """Mounts onto target (mount args target) until test ends; a mount that
    is still busy then is detached lazily."""
    changed_for_the_test(test, ["mount"] + args + [target], [["umount", target], ["umount", "-l", target]])


def set_attribute(test, path, letter):
    """Sets a file attribute on path (chattr: "a" append-only, "i"
    immutable) until test ends."""
    changed_for_the_test(test, ["chattr", "+" + letter, path], [["chattr", "-" + letter, path]])


def mount_points():
    """Every mount point of this process's view, from the mount table
    (os.path.ismount cannot tell a file bound from its own file system)."""
    with open("/proc/self/mountinfo") as f:
        fields = [line.split()[4] for line in f]
    return {re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), p) for p in fields}


def fill(folder):
    """Fills the file system of folder until no byte more fits."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"x" * 4096)
        except OSError:
            pass
        try:
            while True:
                f.write(b"x")
        except OSError:
            pass


def sparse(path, size):
    """A file of size bytes that takes no room: far longer to encode than
    a test needs to act on the run that encodes it."""
    with open(path, "wb") as f:
        f.truncate(size)


def wait_while_running(test, proc, ready):
    """Waits for the process (not for a clock) until ready() is true; fails
    test when the process ends first."""
    while not ready():
        try:
            proc.wait(timeout=0.01)
            test.fail("the run ended first: status %d" % proc.returncode)
        except subprocess.TimeoutExpired:
            pass


def new_file_beside(folder, name="out.eml"):
    """True when the new file made beside folder/name is there."""
    return any(n.startswith("." + name + ".") for n in os.listdir(folder))


def stop_while_writing(test, proc, folder):
    """Stops the run (SIGSTOP) once its new file beside folder/out.eml is
    there; the caller lets it go on (continue_run)."""
    wait_while_running(test, proc, lambda: new_file_beside(folder))
    os.kill(proc.pid, signal.SIGSTOP)


def continue_run(proc):
    os.kill(proc.pid, signal.SIGCONT)


def killed_at_the_end(test, proc):
    """Kills the run when test ends, if it is still running."""
    test.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))


def traced_by(tracer):
    """The process id of the program a tracer started (its child)."""
    while True:
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == tracer:
                return int(name)


def header_block(raw):
    return raw.split(b"\r\n\r\n", 1)[0]


ENCODED_WORD = re.compile(rb"=\?([^?]+)\?([BbQq])\?([^?]*)\?=")


def header_value(raw, name):
    """The value of the first field `name` in raw's header block, unfolded
    and with its encoded words decoded (white space between two of them
    dropped). Written here because Python's email parser takes gigabytes
    for a header of many megabytes."""
    unfolded = re.sub(rb"\r\n(?=[ \t])", b"", header_block(raw))
    prefix = name.encode("ascii").lower() + b":"
    line = next(l for l in unfolded.split(b"\r\n") if l.lower().startswith(prefix))
    pieces = ENCODED_WORD.split(line[len(prefix):].lstrip(b" \t"))
    out, after_word = [], False
    # split() gives text, then charset, kind and text of each encoded word.
    for i in range(0, len(pieces), 4):
        text = pieces[i]
        if not (after_word and i + 1 < len(pieces) and text.strip(b" \t") == b""):
            out.append(text.decode("utf-8"))
        if i + 1 < len(pieces):
            charset, kind, data = pieces[i + 1:i + 4]
            if kind in b"Bb":
                data = base64.b64decode(data)
            else:
                data = quopri.decodestring(data.replace(b"_", b" "), header=True)
            out.append(data.decode(charset.decode("ascii")))
            after_word = True
    return "".join(out)


class FileFaultsTest(SandboxTest):
    def listing(self, box):
        return sorted(os.listdir(box.root))

    def assertFailedCleanly(self, box, result, status, before):
        """The run failed with status and left the folder as it was."""
        self.assertEqual(result.status, status, result)
        self.assertNotEqual(result.stderr, "", result)
        self.assertEqual(self.listing(box), before)

    def test_recipients_that_are_no_mailboxes(self):
        values = [("to", "a b@example.org"), ("cc", "bob@"), ("to", "a..b@example.org"),
                  ("to", "a@b@example.org"), ("cc", ".a@example.org"), ("to", "a@example.org.")]
        for program in PROGRAMS:
            for option, value in values:
                with self.subTest(program=program, option=option, value=value):
                    box = self.fresh()
                    before = self.listing(box)
                    result = box.run(program, ["-%s:%s" % (option, value), "-file:out.eml"] + SENDER)
                    self.assertFailedCleanly(box, result, 1, before)
                    self.assertTrue(result.stderr.startswith(
                        "Invalid address in -%s (%s)" % (option, value)), result)

    def test_out_of_memory(self):
        # A 15 MiB subject (from a configuration file, which holds up to
        # 16 MiB: an argument cannot be that long) under address-space
        # limits from tight to ample: the run either fails with 666 and
        # leaves nothing, or writes the whole subject; under the tightest
        # limit it cannot write it.
        subject = "x" * (15 << 20)
        config = self.box.write("big.conf", "subject:" + subject + "\n")
        for program in PROGRAMS:
            if sanitized(program):
                self.skipTest("address-space limits do not apply under AddressSanitizer")
            for megabytes in (70, 100, 250, 1024):
                with self.subTest(program=program, limit=megabytes):
                    box = self.fresh()
                    before = self.listing(box)
                    result = box.run(program, ["-config:" + config, "-file:out.eml"] + SENDER,
                                     preexec=limit(resource.RLIMIT_AS, megabytes << 20))
                    if megabytes == 70 or result.status != 0:
                        self.assertFailedCleanly(box, result, NOMEM, before)
                        continue
                    with open(box.path("out.eml"), "rb") as f:
                        self.assertEqual(header_value(f.read(), "Subject"), subject)

    def test_files_that_exist_but_cannot_be_read(self):
        # (arguments, status, standard error); secret.txt has no permission
        # bits and the programs run as a user who is not its owner.
        cases = [
            (["-a:secret.txt"], 10, "Failed to attach file (secret.txt): Permission denied\n"),
            (["-auu:secret.txt"], 10, "Failed to attach file (secret.txt): Permission denied\n"),
            (["-body-file:secret.txt"], 10, "Failed to read body file (secret.txt): Permission denied\n"),
            (["-body-html:secret.txt"], 10, "Failed to read HTML body file (secret.txt): Permission denied\n"),
        ]
        for program in PROGRAMS:
            for args, status, stderr in cases:
                with self.subTest(program=program, args=args):
                    box = nobody_box(self)
                    os.chmod(box.write("secret.txt", "secret\n"), 0)
                    before = self.listing(box)
                    result = box.run(program, args + ["-file:out.eml"] + SENDER)
                    self.assertFailedCleanly(box, result, status, before)
                    self.assertEqual(result.stderr, stderr)
            with self.subTest(program=program, args="-skipnofile"):
                # With -skipnofile such an attachment is left out.
                box = nobody_box(self)
                os.chmod(box.write("secret.txt", "secret\n"), 0)
                result = box.run(program, ["-skipnofile", "-a:secret.txt", "-file:out.eml"] + SENDER)
                self.assertRun(result, 0, "", "")
                _, msg = box.message()
                self.assertEqual([p for p in msg.walk() if p.get_content_disposition()], [])

    def test_read_errors_name_their_reason(self):
        """A file that fails while it is read, or that is no regular file
        (a FIFO, a device, a pipe as standard input), is reported in one
        line with the true reason; nothing is written. Only regular files
        are read: an attachment, the HTML body and the message file are read
        more than once, and a pipe gives its bytes only once (the body from
        a pipe comes with --)."""
        eio, not_regular = "Input/output error", "Not a regular file"
        dkim = "Error applying DKIM setting: example.com:s:%s (the key file cannot be %s: %s)\n"
        # (programs, arguments, standard input, status, standard error);
        # secret.pem cannot be read by the runs' user, pipe.txt is a FIFO
        # no one writes.
        cases = [
            (BOTH, ["-a:/proc/self/mem"], b"", 12, "Read error on attachment (/proc/self/mem): %s\n" % eio),
            (BOTH, ["-auu:/proc/self/mem"], b"", 12, "Read error on attachment (/proc/self/mem): %s\n" % eio),
            (BOTH, ["-body-html:/proc/self/mem"], b"", 12,
             "Read error on HTML body file (/proc/self/mem): %s\n" % eio),
            (BOTH, ["-emailfile:/proc/self/mem"], b"", 12, "Read error on message file (/proc/self/mem): %s\n" % eio),
            (FULL, ["-dkim:example.com:s:secret.pem"], b"", 10, dkim % ("secret.pem", "opened", "Permission denied")),
            (FULL, ["-dkim:example.com:s:/proc/self/mem"], b"", 10, dkim % ("/proc/self/mem", "read", eio)),
            (FULL, ["-dkim:example.com:s:pipe.txt"], b"", 10, dkim % ("pipe.txt", "opened", not_regular)),
            (BOTH, ["-a:pipe.txt"], b"", 10, "Failed to attach file (pipe.txt): %s\n" % not_regular),
            (BOTH, ["-body-file:pipe.txt"], b"", 10, "Failed to read body file (pipe.txt): %s\n" % not_regular),
            (BOTH, ["-body-html:pipe.txt"], b"", 10, "Failed to read HTML body file (pipe.txt): %s\n" % not_regular),
            (BOTH, ["-emailfile:pipe.txt"], b"", 10, "Failed to find emailfile (pipe.txt): %s\n" % not_regular),
            (FULL, ["-to:@pipe.txt"], b"", 10, "Failed to set To from file (pipe.txt): %s\n" % not_regular),
            (BOTH, ["-config:pipe.txt"], b"", 1, "Unable to open configuration file pipe.txt: %s\n" % not_regular),
            (BOTH, ["-a:/dev/null"], b"", 10, "Failed to attach file (/dev/null): %s\n" % not_regular),
            (BOTH, ["-a:/dev/stdin"], b"piped\n", 10, "Failed to attach file (/dev/stdin): %s\n" % not_regular),
            (BOTH, ["-body-file:/dev/stdin"], b"piped\n", 10,
             "Failed to read body file (/dev/stdin): %s\n" % not_regular),
            (BOTH, ["-body-file:/dev/fd/0"], b"piped\n", 10,
             "Failed to read body file (/dev/fd/0): %s\n" % not_regular),
        ]
        for program in PROGRAMS:
            for programs, args, stdin, status, stderr in cases:
                if program not in programs:
                    continue
                with self.subTest(program=program, args=args):
                    box = nobody_box(self)
                    os.chmod(box.write("secret.pem", "-----BEGIN PRIVATE KEY-----\n"), 0)
                    os.mkfifo(box.path("pipe.txt"), 0o666)
                    before = self.listing(box)
                    result = box.run(program, args + ["-file:out.eml"] + SENDER, stdin=stdin)
                    self.assertFailedCleanly(box, result, status, before)
                    self.assertEqual(result.stderr, stderr)

    def test_closed_standard_descriptors(self):
        """A standard descriptor closed when the run starts stays closed for
        the run's use, under each of its names: the message is not written
        into a closed standard output, nor a body or attachment read from a
        closed standard input. The same descriptors sent to /dev/null by the
        shell are used as they are: what counts is the descriptor, not the
        file it shows."""
        bad = "Bad file descriptor"
        # (descriptor closed, or sent to /dev/null, arguments, status,
        # standard error)
        cases = [
            ("closed 1", ["-file:/dev/stdout"], 3, "Failed to open output file (/dev/stdout): %s\n" % bad),
            ("closed 1", ["-file:/dev/fd/1"], 3, "Failed to open output file (/dev/fd/1): %s\n" % bad),
            ("closed 1", ["-file:/proc/self/fd/1"], 3, "Failed to open output file (/proc/self/fd/1): %s\n" % bad),
            ("closed 1", ["-file:/proc/thread-self/fd/1"], 3,
             "Failed to open output file (/proc/thread-self/fd/1): %s\n" % bad),
            ("closed 2", ["-file:/dev/stderr"], 3, ""),
            ("closed 0", ["--", "-file:out.eml"], 12, "Failed to read the body from standard input: %s\n" % bad),
            ("closed 0", ["-a:/dev/stdin", "-file:out.eml"], 10, "Failed to attach file (/dev/stdin): %s\n" % bad),
            ("closed 0", ["-a:/dev/fd/0", "-file:out.eml"], 10, "Failed to attach file (/dev/fd/0): %s\n" % bad),
            ("closed 0", ["-a:/proc/self/fd/0", "-file:out.eml"], 10,
             "Failed to attach file (/proc/self/fd/0): %s\n" % bad),
            ("closed 0", ["-body-file:/dev/stdin", "-file:out.eml"], 10,
             "Failed to read body file (/dev/stdin): %s\n" % bad),
            ("closed 0", ["-body-html:/dev/stdin", "-file:out.eml"], 10,
             "Failed to read HTML body file (/dev/stdin): %s\n" % bad),
            ("closed 0", ["-emailfile:/dev/stdin", "-file:out.eml"], 10,
             "Failed to find emailfile (/dev/stdin): %s\n" % bad),
            # /dev/null itself, and descriptors the shell sent there.
            ("closed 1", ["-file:/dev/null"], 0, ""),
            ("null 1", ["-file:/dev/stdout"], 0, ""),
            ("null 0", ["--", "-file:out.eml"], 0, ""),
        ]

        def prepare(how):
            state, fd = how.split()
            if state == "closed":
                return lambda: os.close(int(fd))
            return lambda: os.dup2(os.open(os.devnull, os.O_RDWR), int(fd))

        for program in PROGRAMS:
            for how, args, status, stderr in cases:
                with self.subTest(program=program, descriptor=how, args=args):
                    box = self.fresh()
                    before = self.listing(box)
                    result = box.run(program, args + SENDER, preexec=prepare(how))
                    self.assertRun(result, status, "", stderr)
                    if status != 0:
                        self.assertEqual(self.listing(box), before)
                    elif "-file:out.eml" in args:
                        # /dev/null as standard input: an empty body.
                        _, msg = box.message()
                        self.assertEqual(plain_text(msg), "")

    def failed_writes(self, old_file):
        # (arguments, preexec, status, standard error): a read error while
        # an attachment is encoded, and a file-size limit that fails a write
        # (a signal must not kill the run), with the system's reason.
        too_large = "Failed to write output file (out.eml): File too large\n"
        cases = [
            (["-a:/proc/self/mem"], None, 12, "Read error on attachment (/proc/self/mem): Input/output error\n"),
            (["-a:big.bin"], limit(resource.RLIMIT_FSIZE, 64 << 10), 3, too_large),
            (["-a64:big.bin"], limit(resource.RLIMIT_FSIZE, 64 << 10), 3, too_large),
            (["-dotstuff", "-a:big.bin"], limit(resource.RLIMIT_FSIZE, 64 << 10), 3, too_large),
        ]
        for program in PROGRAMS:
            for args, preexec, status, stderr in cases:
                with self.subTest(program=program, args=args, status=status):
                    box = self.fresh()
                    box.write("big.bin", os.urandom(1 << 20))
                    if old_file:
                        box.write("out.eml", OLD_MESSAGE)
                    before = self.listing(box)
                    result = box.run(program, args + ["-file:out.eml"] + SENDER, preexec=preexec)
                    self.assertFailedCleanly(box, result, status, before)
                    self.assertEqual(result.stderr, stderr)
                    if old_file:
                        with open(box.path("out.eml"), "rb") as f:
                            self.assertEqual(f.read(), OLD_MESSAGE)

    def test_failed_write_leaves_nothing(self):
        self.failed_writes(old_file=False)

    def test_failed_write_keeps_the_earlier_file(self):
        self.failed_writes(old_file=True)

    def test_configuration_file_larger_than_memory(self):
        # Memory runs out reading the file: status 666, not "cannot open".
        for program in PROGRAMS:
            if sanitized(program):
                self.skipTest("address-space limits do not apply under AddressSanitizer")
        # Just under the 16 MiB cap, and more than the limit leaves room for.
        config = self.box.write("huge.conf", "#" + "x" * (15 << 20) + "\n")
        for program in PROGRAMS:
            with self.subTest(program=program):
                box = self.fresh()
                before = self.listing(box)
                result = box.run(program, ["-config:" + config, "-file:out.eml"] + SENDER,
                                 preexec=limit(resource.RLIMIT_AS, 16 << 20))
                self.assertFailedCleanly(box, result, NOMEM, before)
                self.assertEqual(result.stderr,
                                 "Out of memory reading configuration file %s\n" % config)

    def test_body_with_a_nul_byte_and_a_uuencoded_attachment(self):
        body = b"before\0after the NUL\r\nlast line\r\n"
        for program in PROGRAMS:
            for extra in ([], ["-body-literal"]):
                with self.subTest(program=program, args=extra):
                    box = self.fresh()
                    box.write("body.bin", body)
                    box.write("att.txt", "attached\n")
                    result = box.run(program, extra + ["-body-file:body.bin", "-auu:att.txt",
                                                       "-file:out.eml"] + SENDER)
                    self.assertRun(result, 0, "", "")
                    raw, _ = box.message()
                    self.assertIn(b"after the NUL\r\nlast line\r\n", raw)
                    self.assertIn(b"\r\nbegin 644 att.txt\r\n", raw)

    def test_header_lines_never_exceed_998_octets(self):
        blanks = " " * 5000
        # (arguments, header field, value as it must read back)
        cases = [
            (["-subject:a" + blanks + "b"], "subject", "a" + blanks + "b"),
            (["-subject:" + blanks], "subject", None),
            (["-subject:a" + "\t" * 3000 + "b"], "subject", "a" + "\t" * 3000 + "b"),
            (["-head:X-Blanks: a" + blanks + "b"], "x-blanks", "a" + blanks + "b"),
            (["-from:sender@example.com:Ann" + blanks + "Example", "-to:rcpt@example.org"],
             "from", None),
            (["-from:sender@example.com", "-to:rcpt@example.org:Rob" + blanks + "Example"],
             "to", None),
        ]
        for program in PROGRAMS:
            for args, field, value in cases:
                with self.subTest(program=program, field=field, args=args[0][:20]):
                    box = self.fresh()
                    full = args if field in ("from", "to") else args + SENDER
                    result = box.run(program, full + ["-file:out.eml"])
                    self.assertRun(result, 0, "", "")
                    raw, msg = box.message()
                    for line in header_block(raw).split(b"\r\n"):
                        self.assertLessEqual(len(line), 998, line[:60])
                    self.assertEqual(msg.defects, [])
                    if value is not None:
                        self.assertEqual(str(msg[field]), value)
                    elif field in ("from", "to"):
                        # The address is intact and the name keeps its words.
                        address = msg[field].addresses[0]
                        self.assertIn(address.addr_spec, ("sender@example.com", "rcpt@example.org"))
                        self.assertEqual(re.sub(r"\s+", " ", address.display_name).split(),
                                         ["Ann" if field == "from" else "Rob", "Example"])

    def test_message_file_is_not_sent_in_another_form(self):
        """A message file is written as it stands under the generated header,
        never replaced by a message composed from the body options."""
        box = self.box
        box.write("ready.eml", "From: a@example.com\r\nTo: b@example.com\r\n\r\nbody\r\n")
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = box.run(program, ["-emailfile:ready.eml", "-file:out.eml", "-body:composed"]
                                 + SENDER)
                self.assertRun(result, 0, "", "")
                with open(box.path("out.eml"), "rb") as f:
                    written = f.read()
                self.assertTrue(written.endswith(b"\r\n\r\nbody\r\n"), written)
                self.assertNotIn(b"composed", written)

    def test_replacing_does_not_do_what_writing_could_not(self):
        """The output file is replaced only where the user could have
        written it, gives no one a right the old file did not, and is
        written in place in a folder where no new file can be made."""
        denied = "Failed to open output file (%s): Permission denied\n"
        # (case, folder, the folder's mode, the file's owner, its mode,
        # more arguments, status, standard error, the file's mode after;
        # None after: the file holds what it held, and a status that is
        # not 0 with a mode: the file was emptied)
        cases = [
            ("read-only file of his own", "own", 0o755, "runner", 0o444, [], 3, denied % "own/out.eml", None),
            ("writable file in a folder he may not write", "locked", 0o555, "runner", 0o640, [], 0, "", 0o640),
            ("failure in a folder he may not write", "locked", 0o555, "runner", 0o640, ["-a:/proc/self/mem"],
             12, "Read error on attachment (/proc/self/mem): Input/output error\n", 0o640),
            # A file of root in a folder everyone may write: the new file is
            # the user's, of his group; the old owner and the old group's
            # members fall into the other class, the new group's members
            # were in it.
            ("root's file he may not write", ".", None, "root", 0o640, [], 3, denied % "./out.eml", None),
            ("root's file others may write", ".", None, "root", 0o646, [], 0, "", 0o644),
            ("root's file group and others may write", ".", None, "root", 0o662, [], 0, "", 0o622),
            ("root's file everyone may write", ".", None, "root", 0o666, [], 0, "", 0o666),
            # A shared folder where no one may replace another's file: it
            # is written in place, and stays root's.
            ("root's file in a shared folder", "shared", 0o1777, "root", 0o666, [], 0, "", 0o666),
        ]
        for program in PROGRAMS:
            for name, folder, folder_mode, owner, mode, args, status, stderr, after in cases:
                with self.subTest(program=program, case=name):
                    if owner == "root" and not NOBODY:
                        self.skipTest("a file of another owner needs the tests to run as root")
                    box = nobody_box(self)
                    out = box.path(folder, "out.eml")
                    os.makedirs(box.path(folder), exist_ok=True)
                    box.write(out, OLD_MESSAGE)
                    if owner == "runner":
                        give_to_runner(out, mode)
                    else:
                        os.chmod(out, mode)
                    if owner == "root" and folder_mode is not None:
                        os.chmod(box.path(folder), folder_mode)
                    elif folder_mode is not None:
                        give_to_runner(box.path(folder), folder_mode)
                    # Run by another user than root, a folder without
                    # write permission could not be removed.
                    self.addCleanup(os.chmod, box.path(folder), 0o755)
                    inode = os.stat(out).st_ino
                    before = sorted(os.listdir(box.path(folder)))
                    result = box.run(program, args + ["-file:" + os.path.join(folder, "out.eml")] + SENDER)
                    self.assertRun(result, status, "", stderr)
                    self.assertEqual(sorted(os.listdir(box.path(folder))), before)
                    with open(out, "rb") as f:
                        written = f.read()
                    st = os.stat(out)
                    if after is None:
                        self.assertEqual((written, st.st_ino, stat.S_IMODE(st.st_mode)), (OLD_MESSAGE, inode, mode))
                        continue
                    self.assertEqual(stat.S_IMODE(st.st_mode), after)
                    if status != 0:
                        # In place the earlier text is gone; what is left
                        # is empty rather than part of a message.
                        self.assertEqual((written, st.st_ino), (b"", inode))
                    elif owner == "root" and folder_mode is None:
                        self.assertTrue(is_message(written), written)
                        self.assertEqual((st.st_uid, st.st_gid), runner_ids())
                    else:
                        self.assertTrue(is_message(written), written)
                        self.assertEqual(st.st_ino, inode)

    def test_longest_names(self):
        # 250 bytes, and 255 (the most a name may have) that end in
        # two-byte characters: the file made beside the target must keep
        # within the limit too.
        names = ["x" * 246 + ".eml", "\u00e4" * 125 + "x.eml"]
        for program in PROGRAMS:
            for name in names:
                for earlier in (False, True):
                    with self.subTest(program=program, length=len(name.encode()), earlier=earlier):
                        box = self.fresh()
                        if earlier:
                            box.write(name, OLD_MESSAGE)
                        result = box.run(program, ["-file:" + name] + SENDER)
                        self.assertRun(result, 0, "", "")
                        self.assertEqual(self.listing(box), sorted(["home", name]))
                        with open(box.path(name), "rb") as f:
                            self.assertTrue(is_message(f.read()))

    def test_signals_while_writing(self):
        """A signal whose default action ends the process (an interrupt,
        SIGTERM, SIGHUP, and the others: SIGQUIT, the user and timer signals,
        a fault, the real-time signals) while a large attachment is written
        ends the run as that signal does, with no new file left and the
        earlier file as it was; written in place (a folder the user may not
        write), the file is left empty. A signal the run was started with
        ignored stays ignored: the run goes on to its end."""
        for program in PROGRAMS:
            for signum in ENDING_SIGNALS:
                for in_place in (False, True):
                    with self.subTest(program=program, signal=signum.name, in_place=in_place):
                        self.interrupt_write(program, signum, in_place)
            with self.subTest(program=program, signal="SIGUSR1 ignored"):
                self.interrupt_write(program, signal.SIGUSR1, False, ignored=True)

    def interrupt_write(self, program, signum, in_place, ignored=False):
        box = nobody_box(self)
        sparse(box.path("big.bin"), 64 << 30)
        folder = box.path("locked")
        os.makedirs(folder)
        out = box.write(os.path.join(folder, "out.eml"), OLD_MESSAGE)
        give_to_runner(out, 0o644)
        give_to_runner(folder, 0o555 if in_place else 0o777)
        self.addCleanup(os.chmod, folder, 0o755)
        before = sorted(os.listdir(folder))

        # A run that is not stopped fails at the file-size limit instead of
        # filling the disk; one that goes on past an ignored signal meets a
        # lower one.
        size_limit = (64 << 20) if ignored else (1 << 30)

        def prepare():
            # Signals the test runner may ignore act by default, but for
            # the one the run is to ignore; no core file is dumped.
            for s in ENDING_SIGNALS:
                signal.signal(s, signal.SIG_IGN if ignored and s == signum else signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (size_limit, size_limit))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            as_nobody()

        proc = box.start(program, ["-a:big.bin", "-file:locked/out.eml"] + SENDER, preexec=prepare)
        killed_at_the_end(self, proc)

        def writing():
            if in_place:
                return os.stat(out).st_size > 4096
            return any(n.startswith(".out.eml.") and os.stat(os.path.join(folder, n)).st_size > 4096
                       for n in os.listdir(folder))

        wait_while_running(self, proc, writing)
        os.kill(proc.pid, signum)
        # Ignored, the signal leaves the run to fail at the file-size limit
        # (status 3).
        self.assertEqual(proc.wait(timeout=60), 3 if ignored else -signum)
        self.assertEqual(sorted(os.listdir(folder)), before)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"" if in_place else OLD_MESSAGE)

    def test_a_signal_acts_at_once_on_a_new_file(self):
        """A signal that ends the run while a new output file (none of that
        name was there) is written acts from the moment the file is made,
        not when the write ends: the run stops at once, long before the
        write could end, and leaves nothing."""
        for program in PROGRAMS:
            with self.subTest(program=program):
                box = self.fresh()
                sparse(box.path("big.bin"), 64 << 30)
                before = self.listing(box)

                def prepare():
                    # Far more than the run can write while the test waits.
                    size_limit = 16 << 30
                    signal.signal(signal.SIGTERM, signal.SIG_DFL)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (size_limit, size_limit))
                    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

                proc = box.start(program, ["-a:big.bin", "-file:out.eml"] + SENDER, preexec=prepare)
                killed_at_the_end(self, proc)
                wait_while_running(self, proc, lambda: new_file_beside(box.root))
                os.kill(proc.pid, signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=10), -signal.SIGTERM)
                self.assertEqual(self.listing(box), before)

    def test_a_signal_while_the_new_file_takes_its_name(self):
        """Once the new file has the target's name the run is done: a
        signal that comes while the rename goes on (it can take long while a
        large earlier file is freed; a tracer draws it out here) no longer
        ends the run, whose status tells what is on disk."""
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace is not installed (scripts/setup installs it)")
        probe = subprocess.run([strace, "-o", os.devnull, "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("this system does not let strace trace: %r" % probe.stderr)
        renames = "rename,renameat,renameat2"
        for program in PROGRAMS:
            with self.subTest(program=program):
                box = self.fresh()
                out = box.write("out.eml", OLD_MESSAGE)
                inode = os.stat(out).st_ino
                before = self.listing(box)
                # The leak checker cannot work under a tracer.
                env = box.environment()
                env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
                argv = [strace, "-f", "-o", os.devnull, "-e", "trace=" + renames,
                        "-e", "inject=%s:delay_exit=2000000" % renames,
                        PROGRAMS[program], "-file:out.eml"] + SENDER
                proc = subprocess.Popen(argv, cwd=box.root, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        preexec_fn=lambda: signal.signal(signal.SIGTERM, signal.SIG_DFL))
                killed_at_the_end(self, proc)
                # The new file has the name; the rename has not returned yet.
                wait_while_running(self, proc, lambda: os.stat(out).st_ino != inode)
                os.kill(traced_by(proc.pid), signal.SIGTERM)
                _, stderr = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, stderr), (0, b""))
                self.assertEqual(self.listing(box), before)
                with open(out, "rb") as f:
                    self.assertTrue(is_message(f.read()))

    def test_output_file_that_is_an_input(self):
        # Each input file as the output file, named another way: refused,
        # the file as it was.
        ready = b"From: a@example.com\r\nTo: b@example.com\r\n\r\nbody\r\n"
        for program in PROGRAMS:
            for option in ("-a:", "-body-html:", "-emailfile:", "-body-file:"):
                with self.subTest(program=program, option=option):
                    box = self.fresh()
                    box.write("in.eml", ready)
                    before = self.listing(box)
                    result = box.run(program, [option + "in.eml", "-file:./in.eml"] + SENDER)
                    self.assertFailedCleanly(box, result, 1, before)
                    self.assertEqual(result.stderr, "Output file is also an input file (in.eml)\n")
                    with open(box.path("in.eml"), "rb") as f:
                        self.assertEqual(f.read(), ready)


class KeptNamesTest(SandboxTest):
    """Output files whose name the system keeps: a file bound onto it (a
    container's volume), a folder or a file with the append-only or
    immutable attribute. The mounts and attributes need the tests to run as
    root and a file system that allows them; elsewhere the cases are skipped
    with the reason. Each is undone when its test ends, failed or not."""

    def listing(self, folder):
        return sorted(os.listdir(folder))

    def test_targets_that_are_mount_points(self):
        """A file bound onto the output file's name is written in place:
        a new file cannot be renamed over a mount point, and its folder may
        take no new file (read-only or full, as a container's root may be).
        The mount stays; a failed run leaves the file empty."""
        # (case, the folder of the target: None, "read-only" or "full"; the
        # bound file from another file system; more arguments; status;
        # standard error; what the bound file holds after)
        cases = [
            ("bound from the same file system", None, False, [], 0, "", "message"),
            ("bound from another file system", None, True, [], 0, "", "message"),
            ("in a read-only folder", "read-only", False, [], 0, "", "message"),
            ("in a full folder", "full", False, ["-a:big.bin"], 0, "", "message"),
            ("a failed run", None, False, ["-a:/proc/self/mem"], 12,
             "Read error on attachment (/proc/self/mem): Input/output error\n", "empty"),
        ]
        for program in PROGRAMS:
            for name, folder_kind, elsewhere, args, status, stderr, after in cases:
                with self.subTest(program=program, case=name):
                    box = self.fresh()
                    box.write("big.bin", os.urandom(256 << 10))
                    os.makedirs(box.path("vol"))
                    if elsewhere:
                        mount(self, ["-t", "tmpfs", "-o", "size=1m", "tarvex-test"], box.path("vol"))
                    source = box.write(box.path("vol", "out.eml"), OLD_MESSAGE)
                    folder = box.path("at")
                    os.makedirs(folder)
                    if folder_kind:
                        mount(self, ["-t", "tmpfs", "-o", "size=64k", "tarvex-test"], folder)
                    target = box.write(os.path.join(folder, "out.eml"), b"")
                    if folder_kind == "read-only":
                        # Undone with the mount itself.
                        changed_for_the_test(self, ["mount", "-o", "remount,ro", folder], [])
                    elif folder_kind == "full":
                        fill(folder)
                    mount(self, ["--bind", source], target)
                    before = self.listing(folder)
                    result = box.run(program, args + ["-file:at/out.eml"] + SENDER)
                    self.assertRun(result, status, "", stderr)
                    self.assertIn(os.path.realpath(target), mount_points())
                    self.assertEqual(self.listing(folder), before)
                    with open(source, "rb") as f:
                        written = f.read()
                    if after == "empty":
                        self.assertEqual(written, b"")
                    else:
                        self.assertTrue(is_message(written), written[:200])

    def test_a_mount_that_comes_while_the_file_is_written(self):
        """A file bound onto the name after the run made its new file
        beside it: the rename is refused, and what the new file holds goes
        into the bound file in place; no new file is left."""
        for program in PROGRAMS:
            with self.subTest(program=program):
                box = self.fresh()
                sparse(box.path("big.bin"), 64 << 20)
                target = box.write("out.eml", OLD_MESSAGE)
                source = box.write("source.eml", b"")
                before = self.listing(box.root)
                proc = box.start(program, ["-a:big.bin", "-file:out.eml"] + SENDER)
                killed_at_the_end(self, proc)
                stop_while_writing(self, proc, box.root)
                try:
                    mount(self, ["--bind", source], target)
                finally:
                    continue_run(proc)
                self.assertEqual(proc.wait(timeout=60), 0)
                self.assertEqual(self.listing(box.root), before)
                with open(source, "rb") as f:
                    head = f.read(4096)
                    f.seek(-64, os.SEEK_END)
                    tail = f.read()
                self.assertTrue(is_message(head), head)
                self.assertTrue(tail.endswith(b"--\r\n"), tail)
                self.assertGreater(os.path.getsize(source), 64 << 20)

    def test_folders_and_files_that_keep_their_names(self):
        """In a folder with the append-only or immutable attribute the
        output file is opened directly, never through a new file beside it
        (one made in an append-only folder could be neither renamed nor
        removed); a file with either attribute cannot be emptied, and is
        refused as it stands."""
        denied = "Failed to open output file (d/out.eml): Operation not permitted\n"
        too_large = "Failed to write output file (d/out.eml): File too large\n"
        # (case, what gets the attribute, the attribute, an earlier file, a
        # file-size limit, status, standard error, what d/out.eml holds
        # after: "message", "old", "empty", or None: there is none)
        cases = [
            ("append-only folder, new name", "d", "a", False, None, 0, "", "message"),
            ("append-only folder, earlier file", "d", "a", True, None, 0, "", "message"),
            ("append-only folder, a write that fails", "d", "a", False, 64 << 10, 3, too_large, "empty"),
            ("immutable folder, new name", "d", "i", False, None, 3, denied, None),
            ("immutable folder, earlier file", "d", "i", True, None, 0, "", "message"),
            ("append-only file", "d/out.eml", "a", True, None, 3, denied, "old"),
            ("immutable file", "d/out.eml", "i", True, None, 3, denied, "old"),
        ]
        for program in PROGRAMS:
            for name, kept, letter, earlier, size_limit, status, stderr, after in cases:
                with self.subTest(program=program, case=name):
                    box = self.fresh()
                    box.write("big.bin", os.urandom(256 << 10))
                    folder = box.path("d")
                    os.makedirs(folder)
                    out = os.path.join(folder, "out.eml")
                    if earlier:
                        box.write(out, OLD_MESSAGE)
                    inode = os.stat(out).st_ino if earlier else None
                    set_attribute(self, box.path(kept), letter)
                    preexec = limit(resource.RLIMIT_FSIZE, size_limit) if size_limit else None
                    result = box.run(program, ["-a:big.bin", "-file:d/out.eml"] + SENDER, preexec=preexec)
                    self.assertRun(result, status, "", stderr)
                    self.assertEqual(self.listing(folder), ["out.eml"] if after else [])
                    if not after:
                        continue
                    with open(out, "rb") as f:
                        written = f.read()
                    if after == "message":
                        self.assertTrue(is_message(written), written[:200])
                    else:
                        self.assertEqual(written, OLD_MESSAGE if after == "old" else b"")
                    if earlier:
                        self.assertEqual(os.stat(out).st_ino, inode)

    def test_a_temporary_file_that_cannot_be_removed_is_named(self):
        """A folder made append-only while the new file is written keeps
        that file: it can no more take the target's name than go. The run
        fails with both reasons and names the file it leaves; an earlier
        file stays as it was."""
        message = re.compile(r"Failed to write output file \(d/out\.eml\): Operation not permitted, and its "
                             r"temporary file d/(\.out\.eml\.\d+\.\d+\.tmp) could not be removed: "
                             r"Operation not permitted\n\Z")
        for program in PROGRAMS:
            for earlier in (False, True):
                with self.subTest(program=program, earlier=earlier):
                    box = self.fresh()
                    sparse(box.path("big.bin"), 16 << 20)
                    folder = box.path("d")
                    os.makedirs(folder)
                    if earlier:
                        box.write(os.path.join(folder, "out.eml"), OLD_MESSAGE)
                    proc = box.start(program, ["-a:big.bin", "-file:d/out.eml"] + SENDER)
                    killed_at_the_end(self, proc)
                    stop_while_writing(self, proc, folder)
                    try:
                        set_attribute(self, folder, "a")
                    finally:
                        continue_run(proc)
                    self.assertEqual(proc.wait(timeout=60), 3)
                    with open(box.path("home", "stderr")) as f:
                        stderr = f.read()
                    left = message.match(stderr)
                    self.assertIsNotNone(left, stderr)
                    self.assertEqual(self.listing(folder), sorted([left.group(1)] + (["out.eml"] if earlier else [])))
                    if earlier:
                        with open(os.path.join(folder, "out.eml"), "rb") as f:
                            self.assertEqual(f.read(), OLD_MESSAGE)

    def test_a_full_file_system(self):
        """A write that meets a full disk fails with the system's reason;
        the new file goes and an earlier file stays as it was."""
        for program in PROGRAMS:
            for earlier in (False, True):
                with self.subTest(program=program, earlier=earlier):
                    box = self.fresh()
                    box.write("big.bin", os.urandom(256 << 10))
                    folder = box.path("small")
                    os.makedirs(folder)
                    mount(self, ["-t", "tmpfs", "-o", "size=64k", "tarvex-test"], folder)
                    if earlier:
                        box.write(os.path.join(folder, "out.eml"), OLD_MESSAGE)
                    before = self.listing(folder)
                    result = box.run(program, ["-a:big.bin", "-file:small/out.eml"] + SENDER)
                    self.assertRun(result, 3, "", "Failed to write output file (small/out.eml): "
                                   "No space left on device\n")
                    self.assertEqual(self.listing(folder), before)
                    if earlier:
                        with open(os.path.join(folder, "out.eml"), "rb") as f:
                            self.assertEqual(f.read(), OLD_MESSAGE)


if __name__ == "__main__":
    unittest.main()
