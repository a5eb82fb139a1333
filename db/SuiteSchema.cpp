// Tables, indexes, view and procedure bodies of the suite database.
#include "db/SuiteSchema.h"

#include "db/OperatorPasswords.h"
#include "db/SqliteUtil.h"

namespace SuiteDb::detail {

// Defines the suite database as SQL text and applies it to an open connection. createTables makes
// the tables and the gate view and saves three permission checks as rows of suite_procedures;
// createIndexes adds the indexes in a separate step, so that a bulk fill can run in between. Each
// check is a single SELECT with numbered parameters that yields one ReturnFlag. The tables declare
// no foreign keys, so a log row or terminal may name an operator that does not exist, while the
// checks join Tbl_SYSUser and thus need a real, active one.
const char *const kTables = R"SQL(
CREATE TABLE Tbl_SYSUser (
    SYSUser_ID      INTEGER PRIMARY KEY,
    SYSUser_NO      VARCHAR(20) NOT NULL UNIQUE,
    SYSUser_Name    NVARCHAR(50) NOT NULL,
    SYSUser_Login   VARCHAR(20) UNIQUE,
    sysuser_logged  SMALLINT NULL DEFAULT 0,      -- 0 off line, 1 on line
    SYSUser_Flag    SMALLINT NOT NULL DEFAULT 1   -- 1 active, 0 disabled
);
CREATE TABLE Tbl_Terminal (
    Terminal_ID     INTEGER PRIMARY KEY,
    Terminal_NO     VARCHAR(20) NOT NULL,
    Terminal_Name   NVARCHAR(50) NOT NULL,
    terminal_flag   SMALLINT NULL,                -- 2: not monitored
    SYSUser_ID      INT NULL                      -- operator assigned, may match nobody
);
CREATE TABLE Tbl_OperationLog (
    OperationLog_ID           INTEGER PRIMARY KEY AUTOINCREMENT,
    SYSUser_ID                INT NOT NULL,
    OperationLog_Time         DATETIME NOT NULL,
    Terminal_ID               INT NOT NULL,
    OperationLog_Type         NVARCHAR(50),
    OperationLog_Content      NVARCHAR(500),
    OperationLog_ComputerIP   VARCHAR(20),
    OperationLog_ComputerName NVARCHAR(50)
);
CREATE TABLE Tbl_CardGate (
    CardGate_ID     INTEGER PRIMARY KEY,
    CardGate_NO     VARCHAR(8) NOT NULL UNIQUE,   -- two characters per level
    CardGate_Level  SMALLINT NOT NULL,            -- 1 to 4
    CardGate_Name   NVARCHAR(50) NOT NULL
);
CREATE VIEW V_CardGateView AS
    SELECT CardGate_NO AS [NO], CardGate_Level AS [Level], CardGate_Name AS [Name]
    FROM Tbl_CardGate;

CREATE TABLE Tbl_BasicPopedom (
    BasicPopedom_NO   VARCHAR(50) PRIMARY KEY,
    BasicPopedom_Name NVARCHAR(50) NOT NULL
);
CREATE TABLE Tbl_SYSUserPopedom (
    SYSUser_ID      INT NOT NULL,
    BasicPopedom_NO VARCHAR(50) NOT NULL,
    PRIMARY KEY (SYSUser_ID, BasicPopedom_NO)
);

CREATE TABLE Tbl_PopedomQueryType (
    PopQueryType_NO   INTEGER PRIMARY KEY,
    PopQueryType_Name NVARCHAR(50) NOT NULL
);
CREATE TABLE Tbl_PopedomQueryLevel (
    PopQuery_NO     INTEGER PRIMARY KEY,
    PopQueryType_NO INT NOT NULL,
    PopQuery_Name   NVARCHAR(50) NOT NULL
);
CREATE TABLE Tbl_SYSUserPopedomQuery (
    SYSUser_ID      INT NOT NULL,
    PopQuery_NO     INT NOT NULL,
    Table_Name      NVARCHAR(50) NOT NULL,
    Operation_Type  NVARCHAR(20) NOT NULL,
    PRIMARY KEY (SYSUser_ID, PopQuery_NO, Table_Name, Operation_Type)
);

CREATE TABLE Tbl_TicketType (
    TicketType_ID   INTEGER PRIMARY KEY,
    TicketType_Name NVARCHAR(50) NOT NULL UNIQUE
);
CREATE TABLE Tbl_TicketOperationPopedom (
    SYSUser_ID      INT NOT NULL,
    TicketType_ID   INT NOT NULL,
    Operation_Type  NVARCHAR(20) NOT NULL,        -- "售票", "退票", "换票"
    Combo_Allowed   SMALLINT NOT NULL DEFAULT 0,  -- also for combined tickets
    PRIMARY KEY (SYSUser_ID, TicketType_ID, Operation_Type)
);

CREATE TABLE Tbl_OperationPopedom (
    OperationPopedom_ID       INTEGER PRIMARY KEY,
    System_Name               NVARCHAR(50) NOT NULL,
    Popedom_Level             SMALLINT NOT NULL,
    PopedomPreviousType_Name  NVARCHAR(50) NOT NULL DEFAULT '',
    PopedomType_Name          NVARCHAR(50) NOT NULL
);
CREATE TABLE Tbl_SYSUserOperationPopedom (
    SYSUser_ID          INT NOT NULL,
    OperationPopedom_ID INT NOT NULL,
    PRIMARY KEY (SYSUser_ID, OperationPopedom_ID)
);
CREATE TABLE Tbl_SYSUserTicketType (
    SYSUser_ID    INT NOT NULL,
    TicketType_ID INT NOT NULL,
    PRIMARY KEY (SYSUser_ID, TicketType_ID)
);

CREATE TABLE suite_procedures (
    name TEXT PRIMARY KEY COLLATE NOCASE,
    body TEXT NOT NULL
);
)SQL";

// Created after a bulk fill (faster), or together with the tables for an empty database.
const char *const kIndexes = R"SQL(
CREATE INDEX IX_OperationLog_Time ON Tbl_OperationLog (OperationLog_Time);
CREATE INDEX IX_OperationLog_User_Time ON Tbl_OperationLog (SYSUser_ID, OperationLog_Time);
CREATE INDEX IX_Terminal_NO ON Tbl_Terminal (Terminal_NO);
CREATE INDEX IX_Terminal_User ON Tbl_Terminal (SYSUser_ID);
CREATE INDEX IX_PopedomQueryLevel_Type ON Tbl_PopedomQueryLevel (PopQueryType_NO);
)SQL";

// Parameters are cast explicitly: the caller may bind numbers as text or texts as numbers.
const ProcedureDef kProcedures[3] = {
    {"Prc_TicketNameOperationPopedom", R"SQL(
SELECT CASE WHEN EXISTS (
    SELECT 1
    FROM Tbl_TicketOperationPopedom g
    JOIN Tbl_SYSUser u ON u.SYSUser_ID = g.SYSUser_ID
    JOIN Tbl_TicketType t ON t.TicketType_ID = g.TicketType_ID
    WHERE u.SYSUser_NO = CAST(?5 AS TEXT)
      AND u.SYSUser_Flag <> 0
      AND g.Operation_Type = CAST(?1 AS TEXT)
      AND (t.TicketType_ID = CAST(?3 AS INTEGER)
           OR (CAST(?3 AS INTEGER) = 0 AND t.TicketType_Name = CAST(?4 AS TEXT)))
      AND (CAST(?2 AS INTEGER) = 0 OR g.Combo_Allowed <> 0)
) THEN 1 ELSE 0 END AS ReturnFlag)SQL"},
    {"Prc_UserOperationPopedom", R"SQL(
SELECT CASE
    WHEN NOT EXISTS (
        SELECT 1
        FROM Tbl_SYSUserOperationPopedom g
        JOIN Tbl_OperationPopedom p ON p.OperationPopedom_ID = g.OperationPopedom_ID
        JOIN Tbl_SYSUser u ON u.SYSUser_ID = g.SYSUser_ID
        WHERE g.SYSUser_ID = CAST(?4 AS INTEGER)
          AND u.SYSUser_Flag <> 0
          AND p.System_Name = CAST(?3 AS TEXT)
          AND p.Popedom_Level = CAST(?1 AS INTEGER)
          AND p.PopedomType_Name = CAST(?6 AS TEXT)
          AND (CAST(?1 AS INTEGER) <= 1 OR p.PopedomPreviousType_Name = CAST(?5 AS TEXT)))
    THEN 0
    WHEN CAST(?2 AS INTEGER) <> 0 AND NOT EXISTS (
        SELECT 1 FROM Tbl_SYSUserTicketType k
        WHERE k.SYSUser_ID = CAST(?4 AS INTEGER) AND k.TicketType_ID = CAST(?2 AS INTEGER))
    THEN -1
    ELSE 1
END AS ReturnFlag)SQL"},
    {"Prc_PopedomQuery", R"SQL(
SELECT CASE WHEN EXISTS (
    SELECT 1
    FROM Tbl_SYSUserPopedomQuery g
    JOIN Tbl_PopedomQueryLevel l ON l.PopQuery_NO = g.PopQuery_NO
    JOIN Tbl_SYSUser u ON u.SYSUser_ID = g.SYSUser_ID
    WHERE g.SYSUser_ID = CAST(?5 AS INTEGER)
      AND u.SYSUser_Flag <> 0
      AND (l.PopQuery_NO = CAST(?3 AS INTEGER)
           OR (CAST(?3 AS INTEGER) = 0 AND l.PopQuery_Name = CAST(?4 AS TEXT)))
      AND g.Table_Name = CAST(?1 AS TEXT) COLLATE NOCASE
      AND g.Operation_Type = CAST(?2 AS TEXT)
) THEN 1 ELSE 0 END AS ReturnFlag)SQL"},
};

// Works once per database: the statements have no IF NOT EXISTS, so a second run fails on the
// first table. It opens no transaction of its own; createDemo calls it inside one, which makes
// tables and content appear together. The suite_procedures table made here is also the mark by
// which isSuiteDatabase tells a replaceable file.
void createTables(Database &db)
{
    // Has to come before the insert below is prepared, because SQLite resolves table names when it
    // prepares a statement and suite_procedures is part of this text.
    db.exec(kTables);
    // The password tables are defined by OperatorPasswords, not in kTables. fillDemoPasswords
    // writes to its kTable right after the operators, so they are created here with the rest.
    db.exec(OperatorPasswords::createTableStatement());
    db.exec(OperatorPasswords::createFailureTableStatement());
    // The bodies contain markers such as ?1 themselves. Bound as values they are stored as plain
    // text and are not taken for parameters of this insert.
    Statement insert(db, QStringLiteral("INSERT INTO suite_procedures (name, body) VALUES (?1, ?2)"));
    // The name column ignores ASCII case and is the primary key, so two entries that differ only
    // in case would clash. The flags differ in meaning: Prc_UserOperationPopedom gives 0 when the
    // operation right is missing, -1 when it is held but a non-zero ticket type is not among the
    // operator's, and 1 otherwise. The other two give only 1 or 0.
    for (const ProcedureDef &proc : kProcedures) {
        insert.bind(1, std::string_view(proc.name)).bind(2, std::string_view(proc.body));
        insert.run();
    }
}

// Needs the tables from createTables and, like them, can run only once. createDemo calls it after
// the last insert and before COMMIT, since building an index over finished rows is cheaper than
// updating it for each one.
void createIndexes(Database &db)
{
    // The log has two time indexes: the one led by SYSUser_ID serves a time range for one
    // operator, the plain one a range over all operators.
    db.exec(kIndexes);
}

} // namespace SuiteDb::detail
