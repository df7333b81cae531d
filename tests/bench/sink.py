#!/usr/bin/env python3
"""A loopback AppSocket (raw port 9100) printer: every connection is one job, stored whole as a
file in the sink folder once the sender closes its side.

Files are written under a temporary name and renamed, so a reader never sees half a job. Names are
job-00001.bin, job-00002.bin, ... in arrival order.
"""

import argparse
import os
import socket
import threading


def serve(host: str, port: int, folder: str) -> None:
    os.makedirs(folder, exist_ok=True)
    counter = 0
    lock = threading.Lock()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(16)

    def receive(conn: socket.socket) -> None:
        nonlocal counter
        chunks = []
        try:
            with conn:
                conn.settimeout(300)
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    chunks.append(data)
        except OSError:
            pass
        if not chunks:
            # The socket backend and our port checks connect without sending anything.
            return
        with lock:
            counter += 1
            number = counter
        name = os.path.join(folder, f"job-{number:05d}.bin")
        partial = os.path.join(folder, f".job-{number:05d}.partial")
        with open(partial, "wb") as out:
            for chunk in chunks:
                out.write(chunk)
        os.rename(partial, name)

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=receive, args=(conn,), daemon=True).start()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    serve(args.host, args.port, args.dir)


if __name__ == "__main__":
    main()
