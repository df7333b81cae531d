#!/usr/bin/env python3
"""The local test bench: real printing peers on loopback.

  - a private cupsd (Debian's default policies) on 127.0.0.1 and [::1], port $TAVLO_CUPS_PORT,
    with a local socket for lpadmin/lp/lpstat, and two queues:
      office  IPP Everywhere queue on the virtual printer below (monochrome)
      rawq    raw AppSocket queue on the sink below, with colour as its default colour mode
  - ippeveprinter ("Bench Printer") on $TAVLO_EVE_PORT, with a private D-Bus system bus
  - an AppSocket sink on 127.0.0.1:$TAVLO_SINK_PORT storing each job in $TAVLO_SINK_DIR
  - a bench user in group lpadmin, for CUPS administration requests (removed by `down`)

A port not given in the environment is the default (631, 8631, 9100) when that is free and
otherwise a free one: the bench runs beside the machine's own CUPS and never touches it. The ports
taken are in DIR/env.

State lives in $TAVLO_BENCH_DIR (default <repo>/.bench). `up` writes DIR/env (export lines for
tests) and DIR/pids (every process it started); `down` stops exactly those processes.

`private-cupsd` is for a test that stops or freezes a cupsd: it runs one of the test's own beside
the bench until its standard input closes (see private_cupsd).
"""

import hashlib
import os
import pwd
import secrets
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

REPO = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent


class Settings:
    def __init__(self) -> None:
        env = os.environ
        self.dir = Path(env.get("TAVLO_BENCH_DIR") or REPO / ".bench").absolute()
        # None: the default port when it is free, else one the bench picks (see choose_ports).
        self.cups_port = port_from_env("TAVLO_CUPS_PORT")
        self.eve_port = port_from_env("TAVLO_EVE_PORT")
        self.sink_port = port_from_env("TAVLO_SINK_PORT")
        tag = hashlib.sha256(str(self.dir).encode()).hexdigest()[:6]
        # One user per bench folder, so benches of two clones on one machine leave each other's
        # credentials alone.
        self.user = env.get("TAVLO_BENCH_USER") or f"tavlobench_{tag}"
        self.password = env.get("TAVLO_BENCH_PASSWORD") or ""
        self.run = runtime_dir(self.dir, tag)
        self.cups = self.run / "cups"
        self.cups_socket = self.run / "cups.sock"
        self.dbus_socket = self.run / "dbus.sock"
        self.eve_spool = self.dir / "eve" / "spool"
        self.sink_dir = self.dir / "sink"
        self.logs = self.dir / "logs"
        self.pids = self.dir / "pids"
        self.env_file = self.dir / "env"
        self.credentials = self.dir / "credentials"
        self.user_file = self.dir / "user"


DEFAULT_PORTS = {"cupsd": 631, "ippeveprinter": 8631, "sink": 9100}


def port_from_env(name: str):
    text = os.environ.get(name)
    if not text:
        return None
    if not text.isdigit() or not 0 < int(text) < 65536:
        fail(f"{name}={text!r} is not a port number")
    return int(text)


def runtime_dir(bench_dir: Path, tag: str) -> Path:
    """cupsd's folders and the sockets. Filters and backends run as user lp, so every folder above
    the spool must be searchable by others, and a socket path must fit in 107 bytes: otherwise the
    runtime folder moves to /tmp."""
    candidate = bench_dir / "run"
    reachable = all(os.stat(p).st_mode & 0o001 for p in existing_ancestors(bench_dir))
    if reachable and len(str(candidate / "cups.sock")) < 100:
        return candidate
    return Path(f"/tmp/tavlo-bench-{tag}")


def existing_ancestors(path: Path):
    for p in [path, *path.parents]:
        if p.exists():
            yield p


def fail(message: str) -> None:
    print(f"bench: {message}", file=sys.stderr)
    sys.exit(1)


def say(message: str) -> None:
    print(f"bench: {message}", file=sys.stderr)


# --- processes -------------------------------------------------------------------------------


def start_time(pid: int):
    """The kernel's start time of a process, to tell our process from a later one with the same
    pid. None when there is no such live process (zombies count as gone)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2 :].split()
    if fields[0] in ("Z", "X"):
        return None
    return fields[19]


def read_pids(s: Settings):
    entries = []
    if s.pids.exists():
        for line in s.pids.read_text().splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1].isdigit():
                entries.append((parts[0], int(parts[1]), parts[2]))
    return entries


def alive(entry) -> bool:
    _, pid, started = entry
    return start_time(pid) == started


def spawn(s: Settings, name: str, argv, env=None) -> None:
    log = open(s.logs / f"{name}.log", "ab")
    proc = subprocess.Popen(
        argv,
        stdin=subprocess.DEVNULL,
        stdout=log,
        stderr=subprocess.STDOUT,
        env=env,
        start_new_session=True,
    )
    log.close()
    started = None
    for _ in range(100):
        started = start_time(proc.pid)
        if started is not None:
            break
        time.sleep(0.01)
    if started is None:
        raise BenchError(f"{name} exited at once", name)
    with open(s.pids, "a") as out:
        out.write(f"{name} {proc.pid} {started}\n")


def stop_process(entry) -> None:
    name, pid, _ = entry
    if not alive(entry):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if not alive(entry):
            return
        time.sleep(0.05)
    say(f"{name} ({pid}) ignored SIGTERM; killing it")
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class BenchError(Exception):
    def __init__(self, message: str, log: str = "") -> None:
        super().__init__(message)
        self.log = log


# --- checks ----------------------------------------------------------------------------------


def port_busy(host: str, port: int) -> bool:
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        # Same option the daemons use: connections of a bench that just went down (TIME_WAIT)
        # do not count, a listener does.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            sock.bind((host, port))
        except OSError as e:
            # No IPv6 on this machine: nothing can be listening there either.
            return e.errno != 99  # EADDRNOTAVAIL
    return False


def hosts_of(what: str):
    # ippeveprinter and cupsd listen on both loopback addresses, the sink on IPv4 only.
    return ("127.0.0.1",) if what == "sink" else ("127.0.0.1", "::1")


def free_port(hosts, taken) -> int:
    """A port the kernel hands out on 127.0.0.1 that is free on every one of `hosts` too."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.bind(("127.0.0.1", 0))
            port = sock.getsockname()[1]
        if port not in taken and not any(port_busy(h, port) for h in hosts):
            return port
    raise BenchError("found no free port")


def choose_ports(s: Settings):
    """Fills in the ports not given: the default when it is free, else a free one, so the bench
    runs beside the machine's own CUPS. A given port that is busy is an error."""
    busy = []
    taken = {p for p in (s.cups_port, s.eve_port, s.sink_port) if p is not None}
    for what, attr in (("cupsd", "cups_port"), ("ippeveprinter", "eve_port"),
                       ("sink", "sink_port")):
        port = getattr(s, attr)
        if port is None:
            port = DEFAULT_PORTS[what]
            if port in taken or any(port_busy(h, port) for h in hosts_of(what)):
                port = free_port(hosts_of(what), taken)
                say(f"{what} port {DEFAULT_PORTS[what]} is busy; using {port}")
            setattr(s, attr, port)
            taken.add(port)
            continue
        for host in hosts_of(what):
            if port_busy(host, port):
                busy.append(f"{what} port {port} on {host}")
    return busy


def accepts(host: str, port: int) -> bool:
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


def wait_for(what: str, check, timeout: float, log: str = "") -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    raise BenchError(f"timed out after {timeout:.0f} s waiting for {what}", log)


def cups_tool(s: Settings, *argv, check=True, quiet=False):
    env = dict(os.environ, CUPS_SERVER=str(s.cups_socket))
    return subprocess.run(
        list(argv),
        env=env,
        check=check,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL if quiet else subprocess.PIPE,
        text=True,
    )


def cups_answers(s: Settings) -> bool:
    return (
        s.cups_port is not None
        and cups_tool(s, "lpstat", "-r", check=False, quiet=True).returncode == 0
        and accepts("127.0.0.1", s.cups_port)
    )


def queues_exist(s: Settings) -> bool:
    result = cups_tool(s, "lpstat", "-p", "office,rawq", check=False, quiet=True)
    if result.returncode != 0 or result.stdout.count("printer ") != 2:
        return False
    # A bench from before rawq took colour as its default is no bench the tests expect.
    options = cups_tool(s, "lpoptions", "-p", "rawq", check=False, quiet=True)
    return options.returncode == 0 and "print-color-mode=color" in options.stdout.split()


# --- configuration ---------------------------------------------------------------------------


def debian_cupsd_conf() -> str:
    """Debian's shipped cupsd.conf (locations and policies) without its listeners, browsing and
    idle exit, which the bench sets itself."""
    for candidate in ("/usr/share/cups/cupsd.conf.default", "/etc/cups/cupsd.conf"):
        if Path(candidate).exists():
            text = Path(candidate).read_text()
            break
    else:
        raise BenchError("no cupsd.conf to start from (is cups-daemon installed?)")
    dropped = ("listen", "port", "browsing", "browselocalprotocols", "idleexittimeout", "loglevel")
    kept = [
        line
        for line in text.splitlines()
        if not line.strip().lower().startswith(dropped)
    ]
    return "\n".join(kept) + "\n"


def write_cups_config(s: Settings, file_device: bool = False) -> None:
    c = s.cups
    for sub in ("ppd", "ssl", "spool", "spool/tmp", "cache", "state", "log"):
        (c / sub).mkdir(parents=True, exist_ok=True)
    (c / "cupsd.conf").write_text(
        "# Written by tests/bench/bench.py\n"
        "LogLevel info\n"
        f"Listen 127.0.0.1:{s.cups_port}\n"
        f"Listen [::1]:{s.cups_port}\n"
        f"Listen {s.cups_socket}\n"
        "Browsing No\n" + debian_cupsd_conf()
    )
    (c / "cups-files.conf").write_text(
        "# Written by tests/bench/bench.py\n"
        "SystemGroup root lpadmin\n"
        "PeerCred on\n"
        f"ServerRoot {c}\n"
        f"RequestRoot {c}/spool\n"
        f"TempDir {c}/spool/tmp\n"
        f"CacheDir {c}/cache\n"
        f"StateDir {c}/state\n"
        f"AccessLog {c}/log/access_log\n"
        f"ErrorLog {c}/log/error_log\n"
        f"PageLog {c}/log/page_log\n"
        f"Printcap {c}/printcap\n" + ("FileDevice Yes\n" if file_device else "")
    )
    # An empty community list: the socket backend then skips SNMP, which costs seconds per job.
    (c / "snmp.conf").write_text("Community\n")
    for name in ("raw.types", "raw.convs"):
        src = Path("/etc/cups") / name
        if src.exists():
            shutil.copy(src, c / name)


def write_dbus_config(s: Settings) -> Path:
    conf = s.run / "dbus.conf"
    conf.write_text(
        '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
        ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
        "<busconfig>\n"
        "  <type>system</type>\n"
        f"  <listen>unix:path={s.dbus_socket}</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        '  <policy context="default">\n'
        '    <allow user="*"/>\n'
        '    <allow own="*"/>\n'
        '    <allow send_destination="*"/>\n'
        '    <allow receive_sender="*"/>\n'
        "  </policy>\n"
        "</busconfig>\n"
    )
    return conf


# --- bench user ------------------------------------------------------------------------------


BENCH_GECOS = "tavlo test bench"


def ensure_user(s: Settings) -> None:
    # Never take over (and re-password) an account the bench did not create.
    try:
        existing = pwd.getpwnam(s.user)
    except KeyError:
        existing = None
    if existing is not None and not existing.pw_gecos.startswith(BENCH_GECOS):
        raise BenchError(f"user {s.user} exists and is not a bench user; choose another "
                         "TAVLO_BENCH_USER")
    if existing is None:
        subprocess.run(
            ["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "--groups", "lpadmin",
             "--comment", BENCH_GECOS, s.user],
            check=True,
        )
    else:
        subprocess.run(["usermod", "--append", "--groups", "lpadmin", s.user], check=True)
    s.user_file.write_text(s.user + "\n")
    subprocess.run(["chpasswd"], input=f"{s.user}:{s.password}\n", text=True, check=True)


def remove_user(s: Settings) -> None:
    if not s.user_file.exists():
        return
    name = s.user_file.read_text().strip()
    # Only a user this bench created, recognised by its comment.
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        entry = None
    if entry is not None and entry.pw_gecos.startswith(BENCH_GECOS):
        subprocess.run(["userdel", name], check=False)
    s.user_file.unlink()


# --- commands --------------------------------------------------------------------------------


def env_lines(s: Settings):
    values = [
        ("TAVLO_BENCH_DIR", s.dir),
        ("TAVLO_CUPS_PORT", s.cups_port),
        ("TAVLO_CUPS_URL", f"http://localhost:{s.cups_port}"),
        ("CUPS_SERVER", s.cups_socket),
        ("TAVLO_CUPS_SPOOL", s.cups / "spool"),
        ("TAVLO_CUPS_LOG", s.cups / "log" / "error_log"),
        ("TAVLO_EVE_PORT", s.eve_port),
        ("TAVLO_EVE_URI", f"ipp://localhost:{s.eve_port}/ipp/print"),
        ("TAVLO_EVE_SPOOL", s.eve_spool),
        ("TAVLO_SINK_PORT", s.sink_port),
        ("TAVLO_SINK_DIR", s.sink_dir),
        ("TAVLO_BENCH_IPP_QUEUE", "office"),
        ("TAVLO_BENCH_RAW_QUEUE", "rawq"),
        ("TAVLO_BENCH_USER", s.user),
        ("TAVLO_BENCH_PASSWORD", s.password),
    ]
    return [f"export {k}={shlex.quote(str(v))}" for k, v in values]


def up(s: Settings) -> int:
    entries = read_pids(s)
    if entries and all(alive(e) for e in entries) and s.env_file.exists():
        say("already up")
        print(s.env_file.read_text(), end="")
        return 0
    if entries:
        say("stale bench found; cleaning it up first")
        down(s, quiet=True)

    if os.geteuid() != 0:
        fail("must run as root (it starts cupsd and adds the bench user)")
    for tool in ("cupsd", "ippeveprinter", "dbus-daemon", "lpadmin", "lpstat", "useradd"):
        if shutil.which(tool) is None:
            fail(f"{tool} not found; run scripts/install-deps")

    try:
        busy = choose_ports(s)
    except BenchError as e:
        fail(str(e))
    if len({s.cups_port, s.eve_port, s.sink_port}) != 3:
        busy.append("the cupsd, ippeveprinter and sink ports must differ")
    if busy:
        fail("cannot start, busy: " + "; ".join(busy))

    # A fresh bench every time: no queues, jobs or spool files from an earlier run.
    for path in (s.run, s.dir / "eve", s.sink_dir, s.logs):
        shutil.rmtree(path, ignore_errors=True)
    for path in (s.dir, s.run, s.eve_spool, s.sink_dir, s.logs):
        path.mkdir(parents=True, exist_ok=True)
    s.pids.unlink(missing_ok=True)
    s.env_file.unlink(missing_ok=True)
    if not s.password:
        s.password = secrets.token_urlsafe(18)

    try:
        conf = write_dbus_config(s)
        spawn(s, "dbus", ["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile"])
        wait_for("the private D-Bus", lambda: s.dbus_socket.exists(), 10, "dbus")

        eve_env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={s.dbus_socket}")
        spawn(
            s,
            "ippeveprinter",
            ["ippeveprinter", "-r", "off", "-n", "localhost", "-k", "-d", str(s.eve_spool),
             "-p", str(s.eve_port), "-c", "/bin/true", "Bench Printer"],
            env=eve_env,
        )
        wait_for("ippeveprinter", lambda: accepts("127.0.0.1", s.eve_port), 20, "ippeveprinter")

        spawn(
            s,
            "sink",
            [sys.executable, str(HERE / "sink.py"), "--port", str(s.sink_port),
             "--dir", str(s.sink_dir)],
        )
        wait_for("the AppSocket sink", lambda: accepts("127.0.0.1", s.sink_port), 10, "sink")

        write_cups_config(s)
        spawn(s, "cupsd",
              ["cupsd", "-f", "-c", str(s.cups / "cupsd.conf"),
               "-s", str(s.cups / "cups-files.conf")])
        wait_for("cupsd", lambda: cups_answers(s), 30, "cupsd")

        ensure_user(s)
        cups_tool(s, "lpadmin", "-p", "office", "-E", "-v",
                  f"ipp://localhost:{s.eve_port}/ipp/print", "-m", "everywhere")
        # A raw queue states no color-supported and CUPS gives it a monochrome default: without
        # this the bench would have no colour printer for files that name none.
        cups_tool(s, "lpadmin", "-p", "rawq", "-E", "-v",
                  f"socket://127.0.0.1:{s.sink_port}", "-m", "raw",
                  "-o", "print-color-mode-default=color")
        wait_for("the queues office and rawq", lambda: queues_exist(s), 20, "cupsd")
    except (BenchError, subprocess.CalledProcessError, OSError) as e:
        say(f"up failed: {e}")
        if isinstance(e, subprocess.CalledProcessError) and e.stderr:
            say(e.stderr.strip())
        log = getattr(e, "log", "")
        for path in ([s.cups / "log" / "error_log"] if log == "cupsd" else []) + (
            [s.logs / f"{log}.log"] if log else []
        ):
            if path.exists():
                say(f"--- {path} (last lines)")
                print("\n".join(path.read_text(errors="replace").splitlines()[-20:]),
                      file=sys.stderr)
        down(s, quiet=True)
        return 1

    old_umask = os.umask(0o077)
    try:
        s.credentials.unlink(missing_ok=True)
        s.credentials.write_text(f"user={s.user}\npassword={s.password}\n")
    finally:
        os.umask(old_umask)
    s.credentials.chmod(0o600)
    text = "\n".join(env_lines(s)) + "\n"
    s.env_file.write_text(text)
    s.env_file.chmod(0o600)
    print(text, end="")
    say(f"up: cupsd on localhost:{s.cups_port}, queues office and rawq; env in {s.env_file}")
    return 0


def down(s: Settings, quiet: bool = False) -> int:
    entries = read_pids(s)
    # cupsd first, so it sends nothing more to the printer and the sink; D-Bus last.
    order = {"cupsd": 0, "ippeveprinter": 1, "sink": 2, "dbus": 3}
    for entry in sorted(entries, key=lambda e: order.get(e[0], 9)):
        stop_process(entry)
    remove_user(s)
    s.pids.unlink(missing_ok=True)
    s.env_file.unlink(missing_ok=True)
    for sock in (s.cups_socket, s.dbus_socket):
        sock.unlink(missing_ok=True)
    if not quiet:
        say("down" if entries else "down (was not up)")
    return 0


def ports_of_running_bench(s: Settings) -> None:
    """The ports a running bench took, from DIR/env, for those the environment does not give."""
    if not s.env_file.exists():
        return
    for line in s.env_file.read_text().splitlines():
        for name, attr in (("TAVLO_CUPS_PORT", "cups_port"), ("TAVLO_EVE_PORT", "eve_port"),
                           ("TAVLO_SINK_PORT", "sink_port")):
            value = line.removeprefix(f"export {name}=")
            if value != line and getattr(s, attr) is None and value.isdigit():
                setattr(s, attr, int(value))


def status(s: Settings) -> int:
    entries = read_pids(s)
    if not entries:
        print("bench: down")
        return 3
    ports_of_running_bench(s)
    healthy = True
    for entry in entries:
        state = "running" if alive(entry) else "gone"
        healthy = healthy and state == "running"
        print(f"{entry[0]:14} pid {entry[1]:<8} {state}")
    cups_ok = cups_answers(s)
    queues_ok = cups_ok and queues_exist(s)
    print(f"cupsd answers  {'yes' if cups_ok else 'no'}")
    print(f"queues         {'office rawq' if queues_ok else 'missing, or rawq not colour'}")
    healthy = healthy and queues_ok
    print(f"bench: {'up' if healthy else 'broken (run scripts/bench down)'}")
    return 0 if healthy else 1


def forget_jobs(conf) -> None:
    """Removes what a stopped cupsd knows of its jobs: the control and data files in its spool
    and the job cache, which also holds the next job id."""
    spool = conf.cups / "spool"
    for entry in spool.iterdir():
        if entry.is_file() and entry.name[:1] in ("c", "d"):
            entry.unlink()
    (conf.cups / "cache" / "job.cache").unlink(missing_ok=True)


def private_cupsd(keep_history: bool = True) -> int:
    """A cupsd of one test's own, for a test that stops or freezes it: the shared bench's cupsd
    must never be. It gets a fresh folder under /tmp (short socket path, searchable by lp), a free
    port and one raw queue `desk` that prints to /dev/null; `no-history` makes it forget jobs once
    they end (PreserveJobHistory No). Once the queue takes jobs it prints one line `ready PID URI
    SOCKET` (the cupsd's pid, the queue's ipp address, the local socket for lpstat) and then reads
    commands from its standard input, one a line: `stop` ends the cupsd (answered `stopped`),
    `start` starts it again on the same folder and port, its jobs kept (answered `started PID`);
    `afresh` stops it, forgets every job and the job ids it gave (its spool and job cache go, as
    after a reinstall or a cleared spool) and starts it again, ids from 1 (answered `started PID`).
    It runs until its standard input closes, as it does when the test ends in any way, or until
    SIGTERM; it then thaws the cupsd in case the test left it frozen, stops it and removes the
    folder."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    folder = Path(tempfile.mkdtemp(prefix="tavlo-private-cups-"))
    proc = None

    def start_cupsd(conf):
        with open(folder / "cupsd.log", "ab") as log:
            started = subprocess.Popen(["cupsd", "-f", "-c", str(conf.cups / "cupsd.conf"),
                                        "-s", str(conf.cups / "cups-files.conf")],
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        wait_for("the private cupsd", lambda: started.poll() is None and cups_answers(conf), 30)
        return started

    def stop_cupsd(running):
        if running is not None and running.poll() is None:
            running.send_signal(signal.SIGCONT)
            running.terminate()
            try:
                running.wait(10)
            except subprocess.TimeoutExpired:
                running.kill()
                running.wait()

    try:
        folder.chmod(0o755)
        conf = SimpleNamespace(cups=folder / "cups", cups_socket=folder / "cups.sock",
                               cups_port=free_port(hosts_of("cupsd"), set()))
        write_cups_config(conf, file_device=True)
        if not keep_history:
            conf_file = conf.cups / "cupsd.conf"
            conf_file.write_text(conf_file.read_text() + "PreserveJobHistory No\n")
        proc = start_cupsd(conf)
        cups_tool(conf, "lpadmin", "-p", "desk", "-E", "-v", "file:///dev/null", "-m", "raw")
        print(f"ready {proc.pid} ipp://127.0.0.1:{conf.cups_port}/printers/desk "
              f"{conf.cups_socket}", flush=True)
        for line in sys.stdin:
            command = line.strip()
            if command == "stop":
                stop_cupsd(proc)
                print("stopped", flush=True)
            elif command in ("start", "afresh"):
                if command == "afresh":
                    stop_cupsd(proc)
                    forget_jobs(conf)
                proc = start_cupsd(conf)
                print(f"started {proc.pid}", flush=True)
        return 0
    except (BenchError, subprocess.CalledProcessError, OSError) as e:
        say(f"private cupsd failed: {e}")
        return 1
    finally:
        stop_cupsd(proc)
        shutil.rmtree(folder, ignore_errors=True)


def main() -> int:
    if len(sys.argv) in (2, 3) and sys.argv[1] == "private-cupsd":
        if len(sys.argv) == 3 and sys.argv[2] != "no-history":
            print("usage: scripts/bench private-cupsd [no-history]", file=sys.stderr)
            return 2
        return private_cupsd(keep_history=len(sys.argv) == 2)
    if len(sys.argv) != 2 or sys.argv[1] not in ("up", "down", "status", "env"):
        print("usage: scripts/bench up|down|status|env|private-cupsd", file=sys.stderr)
        return 2
    s = Settings()
    command = sys.argv[1]
    if command == "up":
        return up(s)
    if command == "down":
        return down(s)
    if command == "env":
        if not s.env_file.exists():
            return 3
        print(s.env_file.read_text(), end="")
        return 0
    return status(s)


if __name__ == "__main__":
    sys.exit(main())
