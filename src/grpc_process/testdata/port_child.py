"""A stand-in Python child for the start-up and stop tests; it serves no gRPC.

Options, acted on in order:
  --line TEXT     write TEXT and a line feed to standard output
  --raw HEX       write the bytes HEX to standard output
  --err TEXT      write TEXT and a line feed to standard error
  --err-raw HEX   write the bytes HEX to standard error
  --listen        listen on the socket ZR_GRPC_SOCKET names, write its start-up line
  --env NAME      write "ENV NAME=value" (or "ENV NAME unset") to standard error
  --read-fd N     read descriptor N to its end and write "FD N=bytes" to
                  standard error ("FD N closed" when it is not open)
  --grandchild    start a sleeping process in our group; "GRANDCHILD:<pid>" on stderr
  --term MODE     on SIGTERM: "exit" (exit code 0) or "ignore"; without it
                  SIGTERM ends the process as usual
  --exit CODE     exit now with CODE
Then it sleeps until a signal ends it.
"""
import os
import signal
import socket
import subprocess
import sys
import time


def main() -> None:
    args = sys.argv[1:]
    keep = []
    i = 0
    while i < len(args):
        opt = args[i]
        val = args[i + 1] if i + 1 < len(args) else ""
        i += 2
        if opt == "--line":
            sys.stdout.write(val + "\n")
            sys.stdout.flush()
        elif opt == "--raw":
            os.write(1, bytes.fromhex(val))
        elif opt == "--err":
            sys.stderr.write(val + "\n")
            sys.stderr.flush()
        elif opt == "--err-raw":
            os.write(2, bytes.fromhex(val))
        elif opt == "--listen":
            i -= 1
            path = os.environ["ZR_GRPC_SOCKET"]
            s = socket.socket(socket.AF_UNIX)
            s.bind(path)
            s.listen()
            keep.append(s)
            sys.stdout.write("GRPC_PORT:%s\n" % os.path.basename(path)[: -len(".sock")])
            sys.stdout.flush()
        elif opt == "--env":
            value = os.environ.get(val)
            sys.stderr.write("ENV %s=%s\n" % (val, value) if value is not None else "ENV %s unset\n" % val)
            sys.stderr.flush()
        elif opt == "--read-fd":
            try:
                data = b""
                while chunk := os.read(int(val), 4096):
                    data += chunk
                sys.stderr.write("FD %s=%s\n" % (val, data.decode("utf-8", "replace")))
            except OSError:
                sys.stderr.write("FD %s closed\n" % val)
            sys.stderr.flush()
        elif opt == "--grandchild":
            i -= 1
            p = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(1000)"])
            keep.append(p)
            sys.stderr.write("GRANDCHILD:%d\n" % p.pid)
            sys.stderr.flush()
        elif opt == "--term":
            if val == "ignore":
                signal.signal(signal.SIGTERM, signal.SIG_IGN)
            else:
                signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
        elif opt == "--exit":
            sys.stdout.flush()
            os._exit(int(val))
        else:
            sys.stderr.write("port_child: unknown option %s\n" % opt)
            os._exit(2)
    while True:
        time.sleep(1000)


if __name__ == "__main__":
    main()
