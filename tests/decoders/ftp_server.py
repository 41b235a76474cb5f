"""An anonymous, read-only FTP server for the component download tests.

Serves one folder per loopback address, all on one port that the system chooses; the port is
written to --port-file once every address listens. --no-size answers the SIZE command with
"502 not implemented", --bytes-per-second slows every transfer down.
"""

import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer


def refuse_size(handler, path):
    handler.respond("502 Command not implemented.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--serve", action="append", required=True, metavar="ADDRESS=FOLDER")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--bytes-per-second", type=int, default=0)
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)

    ioloop = IOLoop()
    port = 0
    servers = []
    for item in args.serve:
        address, folder = item.split("=", 1)
        authorizer = DummyAuthorizer()
        authorizer.add_anonymous(folder)
        attributes = {"authorizer": authorizer, "banner": "component test server"}
        if args.no_size:
            attributes["ftp_SIZE"] = refuse_size
        if args.bytes_per_second:
            attributes["dtp_handler"] = type(
                "SlowTransfer", (ThrottledDTPHandler,),
                {"read_limit": args.bytes_per_second, "write_limit": args.bytes_per_second})
        handler = type("ComponentHandler", (FTPHandler,), attributes)
        server = FTPServer((address, port), handler, ioloop=ioloop)
        port = server.address[1]
        servers.append(server)

    ready = args.port_file + ".part"
    with open(ready, "w") as out:
        out.write(str(port))
    os.rename(ready, args.port_file)
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
