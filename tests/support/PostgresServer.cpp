/*
 * Gives tests a PostgreSQL server, either the run's shared one or one the object makes itself.
 * Shared reads the port from the run's folder and builds an object with no Dir_, so Start and Stop
 * refuse it and its destructor leaves the server running. An object of its own runs initdb in a
 * temporary folder, tries pg_ctl start on up to ten free ports, and stops the server when it goes.
 * Query opens one libpq connection per statement, and RunProgram runs each server program, logging
 * its output to commands.log.
 */
#include "PostgresServer.h"

#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FreePort.h"

namespace {

const std::string BinDir = "/usr/lib/postgresql/15/bin/";

} // namespace

std::string TPostgresServer::Missing()
{
    // Returns at the first program that is not executable, so the message names only one program.
    for (const char *program : {"initdb", "pg_ctl"})
        if (access((BinDir + program).c_str(), X_OK) != 0)
            return BinDir + program +
                   " is missing: install the Debian package postgresql-15 "
                   "(scripts/install-deps.sh does)";
    return {};
}

std::unique_ptr<TPostgresServer> TPostgresServer::Shared()
{
    const char *folder = std::getenv("NORVIK_TEST_POSTGRES");
    // If the variable is unset or empty, there is no run fixture, so a server of the program's own
    // is made.
    if (folder == nullptr || *folder == '\0')
        return std::make_unique<TPostgresServer>();
    const std::string port = ReadWholeFile(std::string(folder) + "/port");
    if (port.empty())
        throw std::runtime_error(std::string("the run's PostgreSQL server in ") + folder +
                                 " did not start (ctest fixture postgres_server)");
    // std::make_unique cannot reach the private constructor, so plain new is used.
    return std::unique_ptr<TPostgresServer>(
        new TPostgresServer(static_cast<uint16_t>(std::stoi(port))));
}

TPostgresServer::TPostgresServer(uint16_t sharedPort) : Port_(sharedPort), Running_(true) {}

std::string TPostgresServer::UniqueName(const std::string &stem)
{
    // The process id keeps names apart across programs that share the server. For stem "store" in
    // process 4242 this gives store_4242_1, then store_4242_2.
    static int count = 0;
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++count);
}

TPostgresServer::TPostgresServer() : Dir_(std::in_place, "norvik-pg")
{
    // RunProgram runs the programs as nobody under root, and they must be able to write in this
    // folder.
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (nobody == nullptr || chown(Dir_->Path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot give " + Dir_->Path() + " to the user nobody");
    }
    // Trust authentication lets ConnectionString carry no password.
    RunProgram({BinDir + "initdb", "-D", *Dir_ / "data", "-A", "trust", "-U", "postgres",
                "--no-sync", "-E", "UTF8", "--locale=C"});
    // The port is free only at the moment it is checked. Each failed start tries a fresh one, and
    // the tenth failure's error propagates.
    for (int attempt = 0; attempt < 10 && !Running_; ++attempt) {
        Port_ = FreePort();
        try {
            Start();
        } catch (const std::runtime_error &) {
            if (attempt == 9)
                throw;
        }
    }
    if (!Running_)
        throw std::runtime_error("no free port for the PostgreSQL server");
}

TPostgresServer::~TPostgresServer()
{
    if (!Dir_)
        return; // the run's server stays for the other tests
    // The destructor must not let Stop's exception out.
    try {
        Stop();
    } catch (const std::exception &) {
        // the folder goes all the same
    }
}

void TPostgresServer::Start()
{
    if (!Dir_)
        throw std::logic_error("the run's shared PostgreSQL server is not started by a test");
    if (Running_)
        return;
    // The -w flag waits until the server accepts connections. Reusing Port_ brings a restart back
    // on the same port.
    RunProgram({BinDir + "pg_ctl", "-D", *Dir_ / "data", "-l", *Dir_ / "server.log", "-w", "-o",
                "-p " + std::to_string(Port_) + " -k " + Dir_->Path() +
                    " -c listen_addresses=127.0.0.1 -c fsync=off",
                "start"});
    // Running_ is set only after success, so a throw leaves it false and the constructor tries
    // another port.
    Running_ = true;
}

void TPostgresServer::Stop()
{
    if (!Dir_)
        throw std::logic_error("the run's shared PostgreSQL server is not stopped by a test");
    if (!Running_)
        return;
    // Fast mode cuts open connections instead of waiting for clients to leave.
    RunProgram({BinDir + "pg_ctl", "-D", *Dir_ / "data", "-m", "fast", "-w", "stop"});
    Running_ = false;
}

std::string TPostgresServer::ConnectionString(const std::string &database) const
{
    return "postgresql://postgres@127.0.0.1:" + std::to_string(Port_) + "/" + database;
}

std::string TPostgresServer::CreateDatabase(const std::string &name)
{
    // This runs in the postgres database because the new one does not exist yet. The name is
    // quoted but not escaped, so it must not contain a double quote.
    Query("postgres", "create database \"" + name + "\"");
    return ConnectionString(name);
}

std::vector<std::vector<std::string>> TPostgresServer::Query(const std::string &database,
                                                             const std::string &sql) const
{
    PGconn *connection = PQconnectdb(ConnectionString(database).c_str());
    PGresult *result = PQexec(connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::vector<std::vector<std::string>> rows;
    std::string failure;
    // A statement that returns no rows, such as create database, gives an empty result and no
    // failure.
    if (status == PGRES_TUPLES_OK) {
        for (int row = 0; row < PQntuples(result); ++row) {
            rows.emplace_back();
            for (int column = 0; column < PQnfields(result); ++column)
                rows.back().emplace_back(PQgetvalue(result, row, column));
        }
    } else if (status != PGRES_COMMAND_OK) {
        failure = PQerrorMessage(connection);
    }
    // The result and the connection are freed before any throw.
    PQclear(result);
    PQfinish(connection);
    if (!failure.empty())
        throw std::runtime_error(sql + ": " + failure);
    return rows;
}

void TPostgresServer::RunProgram(const std::vector<std::string> &arguments) const
{
    std::vector<std::string> command;
    // The server refuses to run as root, so runuser switches to nobody.
    if (geteuid() == 0)
        command = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // Each argv entry points into command's strings, which must stay alive until execv.
    for (std::string &argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string logFile = *Dir_ / "commands.log";
    const pid_t child = fork();
    if (child == 0) {
        // Append mode keeps every program's output, and the failure message quotes all of it.
        const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // The server's programs look at the working folder; nobody may not
        // be allowed into the test's.
        if (chdir("/") != 0)
            _exit(126);
        execv(argv[0], argv.data());
        // This line is reached only if execv fails. _exit skips the parent's exit handlers.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The index picks out the program path: 0 normally, 4 after runuser's words. A signal death or
    // any non-zero exit, including the child's own 126 or 127, throws.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command[command.size() - arguments.size()] + " failed:\n" +
                                 ReadWholeFile(logFile));
}
