// The real servers behind the fake driver's server mode (sql_fake.h FakeSqlBackend): PostgreSQL
// through libpq ($k placeholders, every parameter as text of an unspecified type) and MariaDB
// through its client library (? placeholders, every parameter and result column as a string).
// A backend serves the server that `DbServer` started; its sessions log on as the server's role.
#pragma once

#include <memory>
#include <string>

#include "tests/support/db_servers.h"
#include "tests/support/sql_fake.h"

namespace kalvo::test {

std::unique_ptr<FakeSqlBackend> makeFakeSqlBackend(const DbServer& server, DbServer::Kind kind);

}  // namespace kalvo::test
