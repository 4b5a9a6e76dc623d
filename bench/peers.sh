# Sourced by the benches that start TLS servers: the servers get their suites
# and groups from the bench, not from the machine. The program's own openssl
# comes first on PATH, and it and node read a configuration of the tests'
# own (node reads the system file's nodejs_conf section otherwise).
peer_prefix=$(scripts/deps linux --print-prefix) || { echo "bench: build first (scripts/setup)" >&2; exit 1; }
export PATH="$peer_prefix/bin:$PATH" OPENSSL_CONF="$PWD/tests/support/peers/openssl.cnf"
node_config=(--openssl-config="$OPENSSL_CONF")
