#!/usr/bin/env python3
"""A loopback TCP proxy that adds a fixed round-trip time.

    delay_proxy.py TARGET_PORT RTT_MS [COUNTS_FILE]

Listens on 127.0.0.1 (an ephemeral port, printed as "PORT n" on the first
line of standard output) and forwards every connection to 127.0.0.1:TARGET_PORT.
Each byte is held back half the round-trip time in each direction; bytes that
follow are not held up behind it (the delay is a pipe's latency, not a
bandwidth limit), so the figures behave like a link with that RTT.

With COUNTS_FILE, the connections are counted: after each accept and each
close the file holds "peak P total T", the most open at once and how many
were accepted in all since the proxy started.
"""
import asyncio
import sys

LOOPBACK = "127.0.0.1"


async def pipe(reader, writer, delay, ended=None):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def release():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                try:
                    writer.write_eof()
                except (OSError, RuntimeError):
                    pass
                return
            writer.write(data)
            try:
                await writer.drain()
            except OSError:
                return

    sender = asyncio.create_task(release())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((loop.time() + delay, data or None))
            if not data:
                break
    except OSError:
        queue.put_nowait((loop.time() + delay, None))
    if ended:
        ended()
    await sender


class Counts:
    def __init__(self, path):
        self.path, self.open, self.peak, self.total = path, 0, 0, 0

    def change(self, by):
        self.open += by
        if by > 0:
            self.total += 1
        self.peak = max(self.peak, self.open)
        self.write()

    def connection(self):
        """A connection's (opened, closed): each counts once. Opened at its
        accept, as a server counts it (a connection made ahead and not used
        yet too), once the loop has seen any close that came before it (the
        client's order); closed when the client's side ends."""
        state = {"open": False, "done": False}

        def opened():
            if not state["open"]:
                state["open"] = True
                self.change(1)

        def closed():
            if state["open"] and not state["done"]:
                state["done"] = True
                self.change(-1)
        return opened, closed

    def write(self):
        if self.path:
            with open(self.path, "w") as f:
                f.write("peak %d total %d\n" % (self.peak, self.total))


async def serve(target_port, one_way, counts):
    async def handle(client_reader, client_writer):
        opened, closed = counts.connection()
        try:
            await forward(client_reader, client_writer, opened, closed)
        except (OSError, RuntimeError):
            pass
        finally:
            client_writer.close()
            closed()

    async def forward(client_reader, client_writer, opened, closed):
        # The client's connect() returned at once; on a real link it returns
        # after the SYN/SYN-ACK round trip, and the first bytes arrive half a
        # round trip after they leave, which is also when the server sees the
        # connection. (Bytes sent well after the connect, on a connection made
        # ahead, pay only that half.)
        loop = asyncio.get_running_loop()
        connected = loop.time() + 2 * one_way
        # A close the client made before this connect may wait in the same
        # poll as this accept: let its reader run first.
        await asyncio.sleep(0.002)
        opened()
        first = await client_reader.read(65536)
        if not first:
            closed()  # gone unused: the server would see a connect and a close
            return
        await asyncio.sleep(max(connected, loop.time()) + one_way - loop.time())
        try:
            server_reader, server_writer = await asyncio.open_connection(LOOPBACK, target_port)
        except OSError:
            client_writer.close()
            return
        server_writer.write(first)
        # Closed when the client has gone: the server's side may lag.
        await asyncio.gather(pipe(client_reader, server_writer, one_way, closed),
                             pipe(server_reader, client_writer, one_way))
        for w in (client_writer, server_writer):
            w.close()

    server = await asyncio.start_server(handle, LOOPBACK, 0)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: delay_proxy.py TARGET_PORT RTT_MS [COUNTS_FILE]")
    counts = Counts(sys.argv[3] if len(sys.argv) == 4 else None)
    asyncio.run(serve(int(sys.argv[1]), float(sys.argv[2]) / 2000.0, counts))


if __name__ == "__main__":
    main()
