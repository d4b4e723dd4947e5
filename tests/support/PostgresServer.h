// A PostgreSQL 15 server for the tests: either the one a ctest run shares,
// started once by the fixture postgres_server (tests/support/postgres-fixture,
// whose folder NORVIK_TEST_POSTGRES names), or one of a test's own: a cluster
// made by initdb in a temporary folder, listening on 127.0.0.1 at a port below
// 32768 (above it lies the kernel's range for client sockets), stopped and
// removed when the object goes. The server refuses to run as root, so under
// root its programs run as the user nobody, who then owns the folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestFolder.h"

class TPostgresServer {
public:
    // Empty when the server's programs are installed; else the reason a test
    // that needs them is skipped.
    static std::string Missing();

    // The server of the ctest run, when NORVIK_TEST_POSTGRES names its
    // folder; else (a test program run by hand) a server of the program's own.
    // Throws std::runtime_error when the run's server did not start.
    static std::unique_ptr<TPostgresServer> Shared();

    // Makes a cluster of its own and starts it. Throws std::runtime_error with
    // the server's own output when that fails.
    TPostgresServer();
    ~TPostgresServer(); // its own: stops at once and removes the folder
    TPostgresServer(const TPostgresServer &) = delete;
    TPostgresServer &operator=(const TPostgresServer &) = delete;

    // Stops the server (connections are cut), or starts it again on the same
    // port; each does nothing when the server is already so. Only a server of
    // the test's own: other tests use the shared one (std::logic_error).
    void Stop();
    void Start();

    uint16_t Port() const { return Port_; }
    // Makes an empty database and gives its connection string
    // (postgresql://postgres@127.0.0.1:port/name).
    std::string CreateDatabase(const std::string &name);
    // A database name no other test program of the run uses: stem, this
    // process's id and a count.
    static std::string UniqueName(const std::string &stem);
    std::string ConnectionString(const std::string &database) const;
    // Runs one statement; the rows' values as text ("" for null). Throws
    // std::runtime_error with the server's message.
    std::vector<std::vector<std::string>> Query(const std::string &database,
                                                const std::string &sql) const;

private:
    explicit TPostgresServer(uint16_t sharedPort);

    // Runs one of the server's programs (as nobody under root); its output
    // goes to the folder's commands.log. Throws when it fails.
    void RunProgram(const std::vector<std::string> &arguments) const;

    std::optional<TTempDir> Dir_; // a server of the test's own
    uint16_t Port_ = 0;
    bool Running_ = false;
};
