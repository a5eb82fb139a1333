#pragma once
// One data-set test body over every backend: the embedded SQLite file, a PostgreSQL server
// reached through ODBC, and the TDS endpoint reached through the FreeTDS ODBC driver. A test's
// SQL is written once in the SQLite dialect; the type names of its table definitions are mapped
// for PostgreSQL (the endpoint runs SQLite behind SQL Server's protocol).

#include "support/DataTestUtil.h"
#include "runtime/data/DataBackend.h"
#include "support/PgServer.h"
#include "support/TdsEndpoint.h"

#include <QRegularExpression>

enum class Backend { Sqlite, Odbc, FreeTds };

inline std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    switch (info.param) {
    case Backend::Sqlite: return "Sqlite";
    case Backend::Odbc: return "OdbcPostgres";
    case Backend::FreeTds: return "OdbcFreeTds";
    }
    return {};
}

class BackendFixture : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            ASSERT_TRUE(m_dir.isValid());
            const QString file = m_dir.filePath(QStringLiteral("test.db"));
            runScript(file, "");
            m_conn.SetConnectionString(sqliteConnectionString(file));
        } else if (GetParam() == Backend::FreeTds) {
            QString why;
            if (!TdsEndpoint::driverAvailable(&why))
                GTEST_SKIP() << why.toStdString();
            ASSERT_TRUE(m_dir.isValid());
            const QString file = m_dir.filePath(QStringLiteral("tds.db"));
            runScript(file, "");
            m_tds = std::make_unique<TdsEndpoint>(file, QStringLiteral("sa"), QStringLiteral("Tds-Secret1"));
            ASSERT_TRUE(m_tds->start(&why)) << why.toStdString();
            m_conn.SetConnectionString(m_tds->odbcConnectionString());
        } else {
            QString why;
            m_pg = PgServer::shared(&why);
            if (!m_pg)
                GTEST_SKIP() << "PostgreSQL test server unavailable: " << why.toStdString();
            if (!m_pg->running()) {
                QString error;
                ASSERT_TRUE(m_pg->start(&error)) << error.toStdString();
            }
            // Booleans as bits, as SQL Server sends them.
            m_conn.SetConnectionString(m_pg->odbcConnectionString() + QStringLiteral(";BoolsAsChar=0"));
        }
        m_conn.Open();
    }

    void TearDown() override
    {
        if (!m_pg || !m_conn.Connected())
            return;
        for (const QString &table : std::as_const(m_tables))
            m_conn.Execute(QStringLiteral("drop table if exists ") + table);
    }

    // The statement in this backend's dialect: type names of table definitions mapped.
    QString dialect(const QString &sql) const
    {
        if (GetParam() != Backend::Odbc)
            return sql;
        static const std::pair<const char *, const char *> types[] = {
            {"NVARCHAR", "VARCHAR"}, {"MONEY", "NUMERIC(19,4)"}, {"DATETIME", "TIMESTAMP(3)"},
            {"TIME", "TIME(3)"},     {"BIT", "BOOLEAN"},         {"BLOB", "BYTEA"}};
        QString out = sql;
        for (const auto &[from, to] : types)
            out.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(from))), QLatin1String(to));
        return out;
    }

    // Runs a script of statements separated by ";" (none inside literals); tables it creates are
    // dropped again after the test (the server is shared by the tests of the program).
    void exec(const QString &script)
    {
        static const QRegularExpression create(QStringLiteral("create\\s+table\\s+(\\w+)"),
                                               QRegularExpression::CaseInsensitiveOption);
        for (const QString &statement : script.split(u';', Qt::SkipEmptyParts)) {
            if (statement.trimmed().isEmpty())
                continue;
            const auto m = create.match(statement);
            if (m.hasMatch()) {
                m_conn.Execute(QStringLiteral("drop table if exists ") + m.captured(1));
                m_tables << m.captured(1);
            }
            m_conn.Execute(dialect(statement));
        }
    }

    std::unique_ptr<TADOQuery> open(const QString &sql)
    {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(&m_conn);
        q->SQL().append(sql);
        q->Open();
        return q;
    }

    int execWithParams(const QString &sql, const std::vector<QVariant> &params)
    {
        return m_conn.backend()->executeWithParams(sql, params);
    }

    bool isSqlite() const { return GetParam() == Backend::Sqlite; }
    bool isFreeTds() const { return GetParam() == Backend::FreeTds; }

    // SQL Server names no base table of a result outside browse mode, so a result read through
    // FreeTDS cannot be edited: on that backend, checks that an edit is refused and says so.
    bool refusesEdits(TADOQuery &query)
    {
        if (!isFreeTds())
            return false;
        EXPECT_THROW(query.Delete(), EDatabaseError);
        return true;
    }

    QTemporaryDir m_dir;
    PgServer *m_pg = nullptr;
    std::unique_ptr<TdsEndpoint> m_tds;
    TADOConnection m_conn;
    QStringList m_tables;
};

#define INSTANTIATE_OVER_BACKENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Odbc, Backend::FreeTds), \
                             backendName)
