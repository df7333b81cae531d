#!/usr/bin/python3
"""How fast the bench's cupsd prints on its own: one-page Print-Jobs straight to the raw queue,
with no desk in the way, as the ceiling beside queue_throughput_bench's figure. Prints figures,
asserts nothing.

Usage: cups_alone.py [JOBS] [CLIENTS]    (100 and 4; needs `scripts/bench up` and its env)

TAVLO_CUPS_PORT and TAVLO_BENCH_RAW_QUEUE name the cupsd and queue (the bench's and rawq), and
TAVLO_CUPSD_PID a cupsd other than the bench's for the CPU figure: queue_throughput_bench's null
run points them at a cupsd of its own whose queue prints to /dev/null.

CLIENTS ipptool processes send JOBS Print-Jobs of 1,100 octets together, each over one
connection, all before the first has printed; the figure runs from the first request to the
moment the queue has nothing unfinished. CUPS refuses jobs beyond 500 active ones, so JOBS stays
at or under 500; its cost a job grows with the jobs waiting, so the default is the most the desk
books at one printer. Also prints the cupsd's CPU seconds a job (its children, the raw backend,
included once reaped), read from the bench's pid file.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TEST_BLOCK = """{
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name job-name "cups-alone"
  ATTR mimeMediaType document-format application/octet-stream
  FILE %s
  STATUS successful-ok
}
"""


def cupsd_pid(bench_dir: Path):
    """TAVLO_CUPSD_PID when set (a cupsd of its own), else the bench's."""
    if os.environ.get("TAVLO_CUPSD_PID"):
        return os.environ["TAVLO_CUPSD_PID"]
    try:
        for line in (bench_dir / "pids").read_text().splitlines():
            name, pid, *_ = line.split()
            if name == "cupsd":
                return pid
    except (OSError, ValueError):
        pass
    return None


def cupsd_cpu_seconds(bench_dir: Path):
    pid = cupsd_pid(bench_dir)
    try:
        if pid is not None:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            # utime, stime, cutime, cstime: fields 14-17 of the whole line.
            return sum(int(f) for f in fields[11:15]) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError):
        pass
    return None


def unfinished(port: str, queue: str) -> int:
    out = subprocess.run(["lpstat", "-h", f"localhost:{port}", "-o", queue],
                         capture_output=True, text=True, check=False).stdout
    return len(out.splitlines())


def main() -> int:
    jobs = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    port = os.environ.get("TAVLO_CUPS_PORT")
    queue = os.environ.get("TAVLO_BENCH_RAW_QUEUE", "rawq")
    bench_dir = Path(os.environ.get("TAVLO_BENCH_DIR", ".bench"))
    if not port or not 0 < jobs <= 500 or clients <= 0:
        print("usage: cups_alone.py [JOBS <= 500] [CLIENTS], with the bench up and its env "
              "exported (eval \"$(scripts/bench env)\")", file=sys.stderr)
        return 2
    if unfinished(port, queue):
        print(f"{queue} still has unfinished jobs; try again once it is idle", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="tavlo-cups-alone-") as folder:
        document = Path(folder) / "page.bin"
        document.write_bytes(os.urandom(1100))
        shares = [jobs // clients + (1 if i < jobs % clients else 0) for i in range(clients)]
        tests = []
        for i, share in enumerate(s for s in shares if s):
            test = Path(folder) / f"client{i}.test"
            test.write_text((TEST_BLOCK % document) * share)
            tests.append(test)
        cpu_before = cupsd_cpu_seconds(bench_dir)
        started = time.monotonic()
        senders = [subprocess.Popen(["ipptool", f"ipp://localhost:{port}/printers/{queue}",
                                     str(test)], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL) for test in tests]
        refused = sum(1 for sender in senders if sender.wait() != 0)
        sent = time.monotonic()
        while unfinished(port, queue):
            time.sleep(0.05)
        finished = time.monotonic()
        cpu_after = cupsd_cpu_seconds(bench_dir)
    print(f"jobs                     {jobs}{' (some refused)' if refused else ''}")
    print(f"all sent after           {sent - started:.2f} s")
    print(f"all printed after        {finished - started:.2f} s")
    print(f"jobs per second          {jobs / (finished - started):.1f}")
    if cpu_before is not None and cpu_after is not None:
        print(f"CPU per job, cupsd       {(cpu_after - cpu_before) / jobs:.5f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
