#pragma once
// Schema pieces shared by the schema and demo builders.

namespace SuiteDb::detail {

class Database;

struct ProcedureDef
{
    const char *name;
    const char *body;
};
extern const ProcedureDef kProcedures[3];

// Tables, view and procedure rows (no indexes).
void createTables(Database &db);
// Indexes of the tables.
void createIndexes(Database &db);

} // namespace SuiteDb::detail
