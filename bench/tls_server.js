// A TLS server that takes connections at once, as production servers do:
// each connection is closed after its handshake.
//   node bench/tls_server.js KEY CERT   (prints "PORT n" once listening on 127.0.0.1)
const tls = require("tls"), fs = require("fs");
const s = tls.createServer({key: fs.readFileSync(process.argv[2]), cert: fs.readFileSync(process.argv[3])},
                           c => { c.on("error", () => {}); c.end(); });
s.on("tlsClientError", () => {});
s.listen(0, "127.0.0.1", () => console.log("PORT " + s.address().port));
