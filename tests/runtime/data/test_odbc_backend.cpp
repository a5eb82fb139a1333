// ODBC backend: connection strings, the type table, and a real PostgreSQL server through its
// ODBC driver (types, nulls, Unicode, long data, batches, lost connections, restarts).
#include "support/PgServer.h"

#include "runtime/data/ADODB.h"
#include "runtime/data/DataBackend.h"
#include "runtime/data/odbc/OdbcBackend.h"

#include "support/EnvGuard.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTcpServer>

#include <cstdio>
#include <memory>

namespace {

// Checks the ODBC layer from two sides: the Odbc functions for strings and types are called
// directly with tables of cases, and TADOConnection, TADOQuery and TADOStoredProc run against
// closed ports and a PostgreSQL server. The OdbcPg fixture shares that server between tests and
// opens a new connection for each, so temp tables go with the session, while tables made through
// psql stay and are dropped or emptied by the test that needs them. closedPort binds a port, notes
// its number and lets it go, which gives an address that refuses connections.
int closedPort()
{
    QTcpServer probe;
    // Port 0 leaves the choice to the system, so no fixed number can collide with a service on the
    // machine.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();   // closed again when probe goes
}

} // namespace

// ------------------------------------------------------------------ connection strings

struct MappingCase
{
    const char *input;
    // Compared as a whole string, so the order of the attributes, their spelling and the braces
    // all count.
    const char *expected;
};

// Each MappingCase becomes a test of its own, so one wrong mapping does not hide the others.
class OdbcMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(OdbcMapping, MapsToDriverString)
{
    // These three settings feed Driver, TDS_Version and ClientCharset. They are taken out of the
    // environment here because the expected strings hold the defaults FreeTDS, 7.4 and UTF-8.
    EnvGuard driver("SUITE_ODBC_DRIVER", nullptr);
    EnvGuard tds("SUITE_TDS_VERSION", nullptr);
    EnvGuard charset("SUITE_ODBC_CHARSET", nullptr);
    EXPECT_EQ(Odbc::driverConnectionString(QString::fromUtf8(GetParam().input)).toStdString(),
              GetParam().expected);
}

// A comma in Data Source splits off a port (",1500" becomes Port=1500), while a backslash and
// instance name stay in Server. The password goes in braces with each closing brace doubled, so
// a;b}c becomes {a;b}}c}; a user name gets braces when it needs them, as the one with outer blanks
// does. Strings that start with Driver or DSN pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Forms, OdbcMapping,
    ::testing::Values(
        MappingCase{"Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=suite;Data Source=db1",
                    "Driver={FreeTDS};Server=db1;Database=suite;UID=sa;PWD={pw};TDS_Version=7.4;ClientCharset=UTF-8"},
        MappingCase{"Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=suite;Data Source=10.0.0.5,1500",
                    "Driver={FreeTDS};Server=10.0.0.5;Port=1500;Database=suite;UID=sa;PWD={pw};TDS_Version=7.4;ClientCharset=UTF-8"},
        MappingCase{"Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=suite;Data Source=db1\\SQLEXPRESS",
                    "Driver={FreeTDS};Server=db1\\SQLEXPRESS;Database=suite;UID=sa;PWD={pw};TDS_Version=7.4;ClientCharset=UTF-8"},
        // Empty catalog (the database list): no Database attribute, the login's default.
        MappingCase{"Provider=SQLOLEDB.1;Password=\"a;b}c\";Persist Security Info=True;User ID=sa;Initial Catalog=;Data Source=(local)",
                    "Driver={FreeTDS};Server=127.0.0.1;UID=sa;PWD={a;b}}c};TDS_Version=7.4;ClientCharset=UTF-8"},
        // Quoted values: ";", the other quote and the doubled quote stay in the value.
        MappingCase{"Provider=SQLOLEDB.1;Password='abc;Data Source=127.0.0.2;x=';User ID=sa;Data Source=db1",
                    "Driver={FreeTDS};Server=db1;UID=sa;PWD={abc;Data Source=127.0.0.2;x=};TDS_Version=7.4;ClientCharset=UTF-8"},
        MappingCase{"Provider=SQLOLEDB.1;Password=\"say \"\"hi\"\"; it's\";User ID=\" sa \";Data Source=db1",
                    "Driver={FreeTDS};Server=db1;UID={ sa };PWD={say \"hi\"; it's};TDS_Version=7.4;ClientCharset=UTF-8"},
        MappingCase{"Provider=SQLOLEDB.1;Password=\"p;w}\";User ID=sa;Data Source=h",
                    "Driver={FreeTDS};Server=h;UID=sa;PWD={p;w}}};TDS_Version=7.4;ClientCharset=UTF-8"},
        MappingCase{"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=suite;Uid=u;Pwd=p",
                    "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=suite;Uid=u;Pwd=p"},
        MappingCase{"DSN=suite;UID=u;PWD=p", "DSN=suite;UID=u;PWD=p"}));

// A missing UseDeclareFetch is added, and with it Fetch=10000 unless the string sets its own size.
// A7 counts as Fetch and B6 as UseDeclareFetch, and key names match in any case. A string that
// already decides about UseDeclareFetch is returned as it is. In the last case the name stands
// inside the braces of the password, where it is part of a value, so both attributes are still
// added.
TEST(OdbcConnectionString, PsqlOdbcIsAskedForPortionsUnlessTheStringChooses)
{
    const MappingCase cases[] = {
        {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Uid=u;Pwd=p",
         "Driver={PostgreSQL Unicode};Server=127.0.0.1;Uid=u;Pwd=p;UseDeclareFetch=1;Fetch=10000"},
        {"DSN=suite;UID=u; ", "DSN=suite;UID=u;UseDeclareFetch=1;Fetch=10000"},
        {"DSN=suite;Fetch=250", "DSN=suite;Fetch=250;UseDeclareFetch=1"},
        {"DSN=suite;A7=250", "DSN=suite;A7=250;UseDeclareFetch=1"},
        // The site's choice stands, either way and under either name.
        {"DSN=suite;usedeclarefetch=0", "DSN=suite;usedeclarefetch=0"},
        {"DSN=suite;B6=1;Fetch=50", "DSN=suite;B6=1;Fetch=50"},
        {"DSN=suite;Pwd={a;UseDeclareFetch=0}", "DSN=suite;Pwd={a;UseDeclareFetch=0};UseDeclareFetch=1;Fetch=10000"},
    };
    for (const MappingCase &c : cases)
        EXPECT_EQ(Odbc::withPsqlOdbcPortions(QString::fromUtf8(c.input)).toStdString(), c.expected) << c.input;
}

// The counterpart of the mapping table: the same kind of input, but each of the three defaults is
// replaced by its variable. The driver name holds blanks and still ends up whole inside the
// braces.
TEST(OdbcConnectionString, SettingsComeFromTheEnvironment)
{
    EnvGuard driver("SUITE_ODBC_DRIVER", "ODBC Driver 18 for SQL Server");
    EnvGuard tds("SUITE_TDS_VERSION", "8.0");
    EnvGuard charset("SUITE_ODBC_CHARSET", "GBK");
    EXPECT_EQ(Odbc::driverConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Password=x;User ID=u;Initial Catalog=d;Data Source=s")),
              QStringLiteral("Driver={ODBC Driver 18 for SQL Server};Server=s;Database=d;UID=u;PWD={x};TDS_Version=8.0;ClientCharset=GBK"));
}

TEST(OdbcConnectionString, MissingDataSourceIsAnError)
{
    EXPECT_THROW(Odbc::driverConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Password=x;User ID=u;Initial Catalog=d;Data Source=")),
                 EDatabaseError);
    // Here the Data Source key is absent instead of empty, and the error has to come from creating
    // the backend, before any attempt to open it.
    EXPECT_THROW(createOdbcBackend(QStringLiteral("Provider=SQLOLEDB.1;User ID=u")), EDatabaseError);
}

// Only the value is replaced; the key stays in the spelling it was given, Password or PWD. In the
// second string the semicolon belongs to the braced value, so {a;b} is hidden as one piece and no
// "b}" is left behind.
TEST(OdbcConnectionString, PasswordsAreHidden)
{
    EXPECT_EQ(Odbc::redactedConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Password=top;Persist Security Info=True;User ID=sa;Data Source=h")),
              QStringLiteral("Provider=SQLOLEDB.1;Password=***;Persist Security Info=True;User ID=sa;Data Source=h"));
    EXPECT_EQ(Odbc::redactedConnectionString(QStringLiteral("Driver={PostgreSQL Unicode};Uid=u;PWD={a;b}")),
              QStringLiteral("Driver={PostgreSQL Unicode};Uid=u;PWD=***"));
}

// A misspelled or unusual password key is hidden too: in the shown form and in the message of
// a connection that fails.
TEST(OdbcConnectionString, KeysThatLookLikePasswordsAreHidden)
{
    // Nothing listens on the port, so each connection attempt fails and yields a message to look
    // at.
    const int port = closedPort();
    for (const char *key : {"Pasword", "Passwort", "passwd", "PWD2", "DB_Password", "Secret"}) {
        SCOPED_TRACE(key);
        const QString text = QStringLiteral("Driver={FreeTDS};Server=127.0.0.1;Port=%1;UID=sa;%2=Sesame4711")
                                 .arg(port).arg(QLatin1String(key));
        EXPECT_EQ(Odbc::redactedConnectionString(text).toStdString(),
                  QStringLiteral("Driver={FreeTDS};Server=127.0.0.1;Port=%1;UID=sa;%2=***").arg(port).arg(QLatin1String(key)).toStdString());
        TADOConnection conn;
        conn.SetConnectionString(text);
        // Declared outside the try block: if the connection unexpectedly succeeded, the text would
        // stay empty and the check after the block would fail.
        QString message;
        try {
            conn.SetConnected(true);
        } catch (const EDatabaseError &e) {
            message = e.message();
        }
        EXPECT_FALSE(message.isEmpty());
        EXPECT_FALSE(message.contains(QStringLiteral("Sesame4711"))) << message.toStdString();
    }
    // Keys that are no password keep their values.
    EXPECT_EQ(Odbc::redactedConnectionString(QStringLiteral("DSN=suite;Database=Scenic;Server=h;UID=sa")),
              QStringLiteral("DSN=suite;Database=Scenic;Server=h;UID=sa"));
}

// A string whose parts cannot be told apart (a value holding ";" without quotes) is refused
// before anything is sent, with a message that shows nothing of it after the key.
TEST(OdbcConnectionString, UnquotedSemicolonInAValueIsRefusedWithoutShowingIt)
{
    const int port = closedPort();
    // In each string the part after the unquoted semicolon has no equals sign, which shows that
    // the value was cut. The third names the SQLite provider, so the refusal is expected for file
    // databases as well as for ODBC.
    const QString strings[] = {
        QStringLiteral("Provider=SQLOLEDB.1;Password=TopSecretPart1;TopSecretTail;Persist Security Info=True;"
                       "User ID=sa;Initial Catalog=suite;Data Source=127.0.0.1,%1").arg(port),
        QStringLiteral("DSN=suite;PWD=TopSecretPart1;TopSecretTail"),
        QStringLiteral("Provider=SQLite;Data Source=/nowhere/TopSecretPart1;TopSecretTail.db"),
    };
    for (const QString &text : strings) {
        SCOPED_TRACE(text.toStdString());
        TADOConnection conn;
        conn.SetConnectionString(text);
        QString message;
        try {
            conn.SetConnected(true);
            ADD_FAILURE() << "connected";
        } catch (const EDatabaseError &e) {
            message = e.message();
        }
        // This word tells a refused string from a failed connection attempt, whose message would
        // describe the network or the driver instead.
        EXPECT_TRUE(message.contains(QStringLiteral("malformed"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("TopSecret"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("Tail"))) << message.toStdString();
        // The redacted form is checked as well, since it is made without connecting: hiding only
        // the part up to the semicolon would leave the tail readable.
        EXPECT_FALSE(Odbc::redactedConnectionString(text).contains(QStringLiteral("Tail")));
    }
}

// ------------------------------------------------------------------ type table

struct TypeCase
{
    int sqlType;
    // The number alone does not decide the field type: 3 with the name decimal gives ftBCD, but 3
    // with money or smallmoney gives ftCurrency.
    const char *typeName;
    TFieldType expected;
};

// One test for each row of the table below, named after its position in it.
class OdbcTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(OdbcTypes, MapsSqlTypeToFieldType)
{
    // The names are compared instead of the enum values, so a failure prints readable types. One
    // side is made a std::string because EXPECT_EQ on two const char pointers would compare
    // addresses.
    EXPECT_EQ(fieldTypeName(Odbc::fieldTypeFor(GetParam().sqlType, QString::fromLatin1(GetParam().typeName))),
              std::string(fieldTypeName(GetParam().expected)));
}

// SQL type numbers as in sql.h / sqlext.h / sqlucode.h.
INSTANTIATE_TEST_SUITE_P(
    Table, OdbcTypes,
    ::testing::Values(TypeCase{-8, "nchar", ftWideString}, TypeCase{-9, "nvarchar", ftWideString},
                      TypeCase{1, "char", ftString}, TypeCase{12, "varchar", ftString},
                      TypeCase{-10, "ntext", ftWideMemo}, TypeCase{-1, "text", ftMemo},
                      TypeCase{5, "smallint", ftSmallint}, TypeCase{-6, "tinyint", ftSmallint},
                      TypeCase{4, "int", ftInteger}, TypeCase{-5, "bigint", ftLargeint},
                      TypeCase{3, "decimal", ftBCD}, TypeCase{2, "numeric", ftBCD},
                      TypeCase{3, "money", ftCurrency}, TypeCase{3, "smallmoney", ftCurrency},
                      TypeCase{6, "float", ftFloat}, TypeCase{8, "float", ftFloat},
                      TypeCase{7, "real", ftFloat}, TypeCase{91, "date", ftDate},
                      TypeCase{92, "time", ftTime}, TypeCase{93, "datetime", ftDateTime},
                      TypeCase{-7, "bit", ftBoolean}, TypeCase{-2, "binary", ftBytes},
                      TypeCase{-3, "varbinary", ftBlob}, TypeCase{-4, "image", ftBlob},
                      TypeCase{-11, "uniqueidentifier", ftGuid}));

// ------------------------------------------------------------------ unreachable server

TEST(OdbcConnect, UnreachableServerFailsWithoutShowingThePassword)
{
    // Bounds the login attempt, so that a system that drops the packets instead of refusing them
    // does not hold up the run.
    EnvGuard timeout("SUITE_ODBC_LOGIN_TIMEOUT", "2");
    const int port = closedPort();
    TADOConnection conn;
    conn.SetConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Password=S3cretPw!;Persist Security Info=True;"
                                            "User ID=sa;Initial Catalog=suite;Data Source=127.0.0.1,%1").arg(port));
    try {
        conn.SetConnected(true);
        FAIL() << "connected to a closed port";
    } catch (const EDatabaseError &e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("S3cretPw!"))) << e.message().toStdString();
        // Class 08 of the SQLSTATE codes stands for connection errors. Only the class is checked,
        // so the test does not depend on which code of it the driver picks.
        EXPECT_TRUE(e.message().contains(QStringLiteral("SQLSTATE 08"))) << e.message().toStdString();
        // The message is expected to show the connection string in its redacted form, so that the
        // reader can see which server was meant.
        EXPECT_TRUE(e.message().contains(QStringLiteral("Password=***"))) << e.message().toStdString();
    }
    EXPECT_FALSE(conn.Connected());
}

// ------------------------------------------------------------------ PostgreSQL

class OdbcPg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        pg = PgServer::shared(&why);
        if (!pg)
            GTEST_SKIP() << "PostgreSQL test server unavailable: " << why.toStdString();
        // The server is shared, and ServerRestartThenReopen stops it. If that test ends early
        // through a failed assertion, the next SetUp brings the server back.
        if (!pg->running()) {
            QString error;
            ASSERT_TRUE(pg->start(&error)) << error.toStdString();
        }
        conn.SetConnectionString(pg->odbcConnectionString());
        conn.SetConnected(true);
    }

    // Without a second argument the query runs on the fixture's connection; a test that needs
    // other driver options passes its own, which has to outlive the returned query.
    std::unique_ptr<TADOQuery> open(const QString &sql, TADOConnection *on = nullptr)
    {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(on ? on : &conn);
        q->SQL().append(sql);
        q->Open();
        return q;
    }

    // Runs the SQL in a separate psql session, so it is committed and visible to others
    // independently of conn. The ASSERT needs a void function and returns from this helper only:
    // the test body goes on after a failure here.
    void psql(const QString &sql)
    {
        QString error;
        ASSERT_TRUE(pg->psql(sql, &error)) << error.toStdString();
    }

    // Borrowed from PgServer::shared; the fixture does not delete it.
    PgServer *pg = nullptr;
    TADOConnection conn;
};

// The query names its columns and the table below repeats them in the same order, because the loop
// pairs them by position. Afterwards the values are read through the accessor of each type, so a
// right type with a wrong conversion is found too.
TEST_F(OdbcPg, ServerTypesMapThroughTheTable)
{
    auto q = open(QStringLiteral(
        "select 1::smallint si, 2::integer i, 3::bigint bi, 4.25::numeric(12,2) nu, 6.5::real re, "
        "7.25::double precision dp, date '2024-02-29' d, time '13:14:15.5' t, "
        "timestamp '2024-02-29 23:59:59.5' ts, '\\x0102'::bytea ba, "
        "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid u, 'ab'::varchar(20) vc, 'ab'::char(5) ch, "
        "'long'::text tx"));
    const std::vector<std::pair<const char *, TFieldType>> expected = {
        {"si", ftSmallint}, {"i", ftInteger},  {"bi", ftLargeint}, {"nu", ftBCD},
        {"re", ftFloat},    {"dp", ftFloat},   {"d", ftDate},      {"t", ftTime},
        {"ts", ftDateTime}, {"ba", ftBlob},    {"u", ftGuid},      {"vc", ftWideString},
        {"ch", ftWideString}, {"tx", ftWideMemo}};
    // Fatal on purpose: with fewer columns than expected, the loop would ask for fields that do
    // not exist.
    ASSERT_EQ(q->FieldCount(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(q->Fields(int(i))->FieldName().toStdString(), expected[i].first);
        EXPECT_STREQ(fieldTypeName(q->Fields(int(i))->DataType()), fieldTypeName(expected[i].second));
    }
    EXPECT_EQ(q->FieldByName(QStringLiteral("si"))->AsInteger(), 1);
    EXPECT_EQ(q->FieldByName(QStringLiteral("bi"))->AsLargeInt(), 3);
    EXPECT_DOUBLE_EQ(q->FieldByName(QStringLiteral("nu"))->AsFloat(), 4.25);
    EXPECT_DOUBLE_EQ(q->FieldByName(QStringLiteral("dp"))->AsFloat(), 7.25);
    EXPECT_EQ(q->FieldByName(QStringLiteral("d"))->AsDateTime().date(), QDate(2024, 2, 29));
    EXPECT_EQ(q->FieldByName(QStringLiteral("t"))->AsDateTime().time(), QTime(13, 14, 15, 500));
    EXPECT_EQ(q->FieldByName(QStringLiteral("ts"))->AsDateTime(),
              QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 500)));
    EXPECT_EQ(q->FieldByName(QStringLiteral("ba"))->AsBytes(), QByteArray("\x01\x02", 2));
    // Lower case before comparing, because the text form of a uuid may come with capital digits.
    EXPECT_EQ(q->FieldByName(QStringLiteral("u"))->AsString().toLower(),
              QStringLiteral("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"));
    // char(5) is padded by the server, so ab arrives with three blanks, and they must not be
    // trimmed on the way.
    EXPECT_EQ(q->FieldByName(QStringLiteral("ch"))->AsString(), QStringLiteral("ab   "));

    // Booleans are bits once the driver stops sending them as text.
    TADOConnection bits;
    // The option belongs to the connection string, so it needs a connection of its own; conn keeps
    // the driver's default for the other checks.
    bits.SetConnectionString(pg->odbcConnectionString() + QStringLiteral(";BoolsAsChar=0"));
    bits.SetConnected(true);
    auto b = open(QStringLiteral("select true as yes, false as no, null::boolean as unknown"), &bits);
    EXPECT_STREQ(fieldTypeName(b->Fields(0)->DataType()), fieldTypeName(ftBoolean));
    EXPECT_TRUE(b->Fields(0)->AsBoolean());
    EXPECT_FALSE(b->Fields(1)->AsBoolean());
    EXPECT_TRUE(b->Fields(2)->IsNull());
}

TEST_F(OdbcPg, NullsOfEveryKind)
{
    // The casts in the first half give each column its type; the second half supplies a row of
    // values. Together they show that a NULL neither changes the column's type nor carries over
    // into the next row.
    auto q = open(QStringLiteral(
        "select null::smallint, null::integer, null::bigint, null::numeric, null::float8, null::date, "
        "null::time, null::timestamp, null::bytea, null::uuid, null::varchar(10), null::text "
        "union all select 1, 2, 3, 4, 5, date '2020-01-01', time '00:00', timestamp '2020-01-01', "
        "''::bytea, null, '', ''"));
    ASSERT_EQ(q->RecordCount(), 2);
    q->First();
    for (int i = 0; i < q->FieldCount(); ++i)
        EXPECT_TRUE(q->Fields(i)->IsNull()) << "column " << i;
    q->Next();
    // Column 9 is the uuid, NULL in both rows. Columns 8, 10 and 11 hold empty bytes and empty
    // texts, which have to stay distinct from NULL.
    for (int i = 0; i < q->FieldCount(); ++i)
        EXPECT_EQ(q->Fields(i)->IsNull(), i == 9) << "column " << i;   // empty text is not NULL
    EXPECT_EQ(q->Fields(10)->AsString(), QString());
}

TEST_F(OdbcPg, UnicodeTravelsBothWays)
{
    // The text mixes Chinese, a dash, umlauts, an emoji that takes two UTF-16 units, and quotes,
    // so a wrong encoding at any step changes it.
    const QString text = QStringLiteral("售票一号 – Grüße 😀 'quoted'");
    psql(QStringLiteral("drop table if exists uni; create table uni(id int primary key, s varchar(100), t text)"));
    // Sent by us, read by psql: the server stored the right characters.
    QString literal = text;
    // Inside an SQL literal a quote is written twice. The server stores it once, which is why the
    // results are compared with text and not with literal.
    literal.replace(u'\'', QStringLiteral("''"));
    TADOQuery insert;
    insert.SetConnection(&conn);
    insert.SQL().append(QStringLiteral("insert into uni values (1, '%1', '%1')").arg(literal));
    EXPECT_EQ(insert.ExecSQL(), 1);
    QString output;
    ASSERT_TRUE(pg->psql(QStringLiteral("select s from uni where id = 1"), nullptr, &output));
    EXPECT_EQ(output.trimmed(), text);
    // Sent by psql, read by us.
    psql(QStringLiteral("insert into uni values (2, '%1', '%1')").arg(literal));
    auto q = open(QStringLiteral("select s, t from uni where id = 2"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("s"))->AsString(), text);
    EXPECT_EQ(q->FieldByName(QStringLiteral("t"))->AsString(), text);
    // Parameters carry Unicode too.
    const std::vector<QVariant> params = {3, text, QVariant()};
    // Bound parameters are no SQL text, so the quotes are not doubled here. The empty QVariant has
    // to arrive as NULL, not as an empty string.
    EXPECT_EQ(conn.backend()->executeWithParams(QStringLiteral("insert into uni values (?, ?, ?)"), params), 1);
    auto p = open(QStringLiteral("select s, t from uni where id = 3"));
    EXPECT_EQ(p->FieldByName(QStringLiteral("s"))->AsString(), text);
    EXPECT_TRUE(p->FieldByName(QStringLiteral("t"))->IsNull());
}

TEST_F(OdbcPg, LongValuesArriveWhole)
{
    // The text is 4 characters times 25000, so 100000 UTF-16 units and 200000 bytes in UTF-8; the
    // hex pairs give 2 bytes times 100000. Both are long enough to need fetching in several
    // pieces, and a piece lost or repeated at a seam changes the size or the content.
    auto q = open(QStringLiteral("select repeat('汉字ab', 25000) as t, decode(repeat('00ff', 100000), 'hex') as b"));
    const QString t = q->FieldByName(QStringLiteral("t"))->AsString();
    EXPECT_EQ(t.size(), 100000);
    EXPECT_EQ(t, QStringLiteral("汉字ab").repeated(25000));
    const QByteArray b = q->FieldByName(QStringLiteral("b"))->AsBytes();
    EXPECT_EQ(b.size(), 200000);
    // The length is passed because the literal starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(b, QByteArray("\x00\xff", 2).repeated(100000));
}

TEST_F(OdbcPg, ParametersOfEveryKind)
{
    psql(QStringLiteral("drop table if exists par; create table par(i bigint, f float8, s text, d timestamp(3), b bytea, n integer)"));
    const QDateTime when(QDate(2025, 3, 4), QTime(5, 6, 7, 890));
    // The values sit where conversions tend to lose something: 2 to the 40th does not fit in 32
    // bits, the time has 890 milliseconds and the column keeps three decimals, the bytes begin
    // with zero, and the last entry is a NULL without a type.
    const std::vector<QVariant> params = {qint64(1) << 40, 2.5, QStringLiteral("汉"), when, QByteArray("\x00\x01", 2), QVariant()};
    EXPECT_EQ(conn.backend()->executeWithParams(QStringLiteral("insert into par values (?, ?, ?, ?, ?, ?)"), params), 1);
    auto q = open(QStringLiteral("select * from par"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("i"))->AsLargeInt(), qint64(1) << 40);
    EXPECT_DOUBLE_EQ(q->FieldByName(QStringLiteral("f"))->AsFloat(), 2.5);
    EXPECT_EQ(q->FieldByName(QStringLiteral("s"))->AsString(), QStringLiteral("汉"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("d"))->AsDateTime(), when);
    EXPECT_EQ(q->FieldByName(QStringLiteral("b"))->AsBytes(), QByteArray("\x00\x01", 2));
    EXPECT_TRUE(q->FieldByName(QStringLiteral("n"))->IsNull());
}

TEST_F(OdbcPg, BatchOpensOnItsFirstResultWithColumns)
{
    // The create and the insert answer without columns, so Open has to move on to the third
    // result, the select, before it builds its fields.
    auto q = open(QStringLiteral("create temp table b1(a int); insert into b1 values (1),(2); select a from b1 order by a"));
    ASSERT_EQ(q->RecordCount(), 2);
    q->First();
    EXPECT_EQ(q->Fields(0)->AsInteger(), 1);
    q->Next();
    EXPECT_EQ(q->Fields(0)->AsInteger(), 2);

    // A do block returns neither columns nor a row count, another kind of result that must not be
    // taken for the end of the batch.
    auto d = open(QStringLiteral("do $$ begin perform 1; end $$; select 'after' as s"));
    ASSERT_EQ(d->RecordCount(), 1);
    EXPECT_EQ(d->Fields(0)->AsString(), QStringLiteral("after"));

    // Later result sets are discarded; the connection is free for the next statement.
    auto two = open(QStringLiteral("select 1 as first; select 2 as second"));
    EXPECT_EQ(two->Fields(0)->FieldName(), QStringLiteral("first"));
    auto next = open(QStringLiteral("select 3 as third"));
    EXPECT_EQ(next->Fields(0)->AsInteger(), 3);
}

TEST_F(OdbcPg, BatchWithoutResultSetOrWithAFailingStatement)
{
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL().append(QStringLiteral("create temp table b2(a int); insert into b2 values (1)"));
    // Nothing in this batch returns columns, so Open throws, but the statements have run: the
    // checks below work on the table b2 made here in the same session.
    EXPECT_THROW(q.Open(), EDatabaseError);
    EXPECT_FALSE(q.Active());

    TADOQuery bad;
    bad.SetConnection(&conn);
    bad.SQL().append(QStringLiteral("insert into b2 values (2); select nosuch from b2"));
    try {
        bad.ExecSQL();
        FAIL() << "the failing statement of the batch went unnoticed";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("nosuch"))) << e.message().toStdString();
        // 42703 is PostgreSQL's code for an undefined column. It shows that the error belongs to
        // the second statement; a missing table b2 would give another code.
        EXPECT_TRUE(e.message().contains(QStringLiteral("42703"))) << e.message().toStdString();
    }
    EXPECT_TRUE(conn.Connected());   // a statement error is not a lost connection

    // A first statement that touches no row does not end the batch.
    TADOQuery quiet;
    quiet.SetConnection(&conn);
    quiet.SQL().append(QStringLiteral("update b2 set a = a where false; insert into b2 values (3), (4)"));
    // The update touches 0 rows and the insert 2. Stopping at the first count would return 0 and
    // could leave the insert undone, so the next line also looks for both rows.
    EXPECT_EQ(quiet.ExecSQL(), 2);
    EXPECT_EQ(open(QStringLiteral("select count(*) from b2 where a in (3, 4)"))->Fields(0)->AsInteger(), 2);
    auto after = open(QStringLiteral("select count(*) from b2"));
    EXPECT_GE(after->Fields(0)->AsInteger(), 1);
}

TEST_F(OdbcPg, ProcedureCalls)
{
    // Created through psql and therefore committed before the procedure object on conn asks for
    // it. The Chinese text in the result shows that a call returns Unicode like a select.
    psql(QStringLiteral("create or replace function dbo.suite_proc_demo() returns table(a int, s text) "
                        "language sql as $$ select 7, '七' $$"));
    TADOStoredProc proc;
    proc.SetConnection(&conn);
    proc.SetProcedureName(QStringLiteral("suite_proc_demo"));
    proc.Open();
    ASSERT_EQ(proc.RecordCount(), 1);
    EXPECT_EQ(proc.FieldByName(QStringLiteral("a"))->AsInteger(), 7);
    EXPECT_EQ(proc.FieldByName(QStringLiteral("s"))->AsString(), QStringLiteral("七"));

    TADOStoredProc evil;
    evil.SetConnection(&conn);
    // The text closes the braces of an ODBC call and carries on with further statements. It is no
    // procedure name, and Open has to answer with an error.
    evil.SetProcedureName(QStringLiteral("suite_proc_demo}; drop table par; {call x"));
    EXPECT_THROW(evil.Open(), EDatabaseError);
}

// The module's own statements run word for word on the server.
TEST_F(OdbcPg, SuiteStatementsRunUnchanged)
{
    // Each row serves one condition of the queries below. T12 with flag 2 and T11 with flag NULL
    // fall to the <> 2 test, T13 points to user 99, who does not exist, and 王五 has the logged
    // value 5, which matches neither branch of the case. In the log one entry lies half a second
    // past the upper time limit and one names terminal 99, which has no row.
    psql(QStringLiteral(
        "delete from Tbl_OperationLog; delete from Tbl_Terminal; delete from Tbl_SYSUser;"
        "insert into Tbl_SYSUser(SYSUser_ID, SYSUser_NO, SYSUser_Name, sysuser_logged) values "
        "(1, '0001', '张三', 1), (2, '0002', '李四', 0), (3, '0003', '王五', 5);"
        "insert into Tbl_Terminal values (10, 'T10', 'B售票', 0, 1), (11, 'T11', 'A检票', NULL, 2),"
        "(12, 'T12', 'C闸机', 2, 1), (13, 'T13', 'D无人', 0, 99), (14, 'T14', 'E三', 1, 3);"
        "insert into Tbl_OperationLog(SYSUser_ID, OperationLog_Time, Terminal_ID, OperationLog_Type,"
        " OperationLog_Content, OperationLog_ComputerIP, OperationLog_ComputerName) values "
        "(1, '2026-12-01 00:00:00', 10, '登录', '进入', '10.0.0.1', 'PC1'),"
        "(1, '2026-12-07 23:59:59', 10, '登录', '最后一秒', '10.0.0.1', 'PC1'),"
        "(1, '2026-12-07 23:59:59.5', 10, '登录', '超出', '10.0.0.1', 'PC1'),"
        "(2, '2026-12-03 12:00:00', 13, '售票', '二', '10.0.0.2', 'PC2'),"
        "(2, '2026-12-03 12:00:00', 99, '售票', '无终端', '10.0.0.2', 'PC2')"));

    auto monitor = open(QStringLiteral(
        " SELECT Row_number() over (order by t.terminal_name) as rownumber,t.terminal_name,t.terminal_no,"
        "s.sysuser_name,  s.sysuser_no,case s.sysuser_logged when 0 then '离线' when 1 then '在线' end  "
        "FROM dbo.Tbl_Terminal t LEFT JOIN dbo.Tbl_SYSUser s ON t.SYSUser_ID=s.SYSUser_ID  where t.terminal_flag<>2"));
    ASSERT_EQ(monitor->FieldCount(), 6);
    ASSERT_EQ(monitor->RecordCount(), 3);   // flag 2 and flag NULL are left out
    struct Row { const char *n, *name, *no, *user, *userNo, *status; };
    // The names begin with B, D and E, so the order by the Row_number does not depend on how
    // Chinese characters sort. An empty string stands for NULL as well, since AsString returns an
    // empty text for it.
    const Row rows[] = {{"1", "B售票", "T10", "张三", "0001", "在线"},
                        {"2", "D无人", "T13", "", "", ""},
                        {"3", "E三", "T14", "王五", "0003", ""}};
    monitor->First();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const char *expected[] = {row.n, row.name, row.no, row.user, row.userNo, row.status};
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(monitor->Fields(c)->AsString(), QString::fromUtf8(expected[c])) << "column " << c;
        monitor->Next();
    }
    monitor->First();
    // Row 2 is T13 without a user. The string comparison above cannot tell NULL from an empty
    // text, so the user name and the status are checked again here.
    monitor->Next();
    EXPECT_TRUE(monitor->Fields(3)->IsNull());
    EXPECT_TRUE(monitor->Fields(5)->IsNull());

    TADOQuery log;
    log.SetConnection(&conn);
    // The pieces have no blank at their ends, so the list must be joined with a separator:
    // "Tbl_Terminal c" and "where" would otherwise run together.
    log.SQL() << QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO ")
              << QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c")
              << QStringLiteral("where a.OperationLog_Time >= '2026-12-01 00:00:00'and a.OperationLog_Time <= '2026-12-07 23:59:59'")
              << QStringLiteral("and a.SYSUser_ID in( 1,2) and  a.Terminal_ID in ( 10,13,99)")
              << QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID");
    log.Open();
    EXPECT_EQ(log.RecordCount(), 3);   // not the 23:59:59.5 row, not the row without a terminal
    EXPECT_EQ(log.FieldCount(), 10);
    EXPECT_STREQ(fieldTypeName(log.FieldByName(QStringLiteral("OperationLog_Time"))->DataType()), fieldTypeName(ftDateTime));
    // Locate also moves to the row it finds, so the SYSUser_NO read next belongs to the entry of
    // the last second.
    EXPECT_TRUE(log.Locate(QStringLiteral("OperationLog_Content"), QStringLiteral("最后一秒")));
    EXPECT_EQ(log.FieldByName(QStringLiteral("SYSUser_NO"))->AsString(), QStringLiteral("0001"));
    EXPECT_FALSE(log.Locate(QStringLiteral("OperationLog_Content"), QStringLiteral("超出")));

    auto now = open(QStringLiteral("select getdate() as DBServerDateTime"));
    // Two minutes either way allow for a slow run, while a time shifted by a time zone would be
    // off by far more.
    EXPECT_LT(qAbs(now->Fields(0)->AsDateTime().secsTo(QDateTime::currentDateTime())), 120);
}

TEST_F(OdbcPg, KilledSessionIsReportedAndReconnects)
{
    // A statement that succeeds first shows that the session was working, so the later error comes
    // from its being ended.
    open(QStringLiteral("select 1"));
    QString error;
    ASSERT_TRUE(pg->terminateOtherSessions(&error)) << error.toStdString();
    try {
        open(QStringLiteral("select 1"));
        FAIL() << "query on a killed session succeeded";
    } catch (const EDatabaseError &e) {
        // The connection's diagnostic: the server's shutdown state or a communication link state.
        const QString m = e.message();
        // Either is possible: the driver may read the server's farewell message, with 57P01 for a
        // session ended by an administrator, or it may only notice that the link is gone, which
        // gives a code of class 08.
        EXPECT_TRUE(m.contains(QStringLiteral("57P01")) || m.contains(QStringLiteral("SQLSTATE 08"))) << m.toStdString();
        EXPECT_FALSE(m.contains(pg->password())) << m.toStdString();
    }
    // The failed statement alone has marked the connection as closed; nobody called
    // SetConnected(false) yet.
    EXPECT_FALSE(conn.Connected());
    conn.SetConnected(false);
    conn.SetConnected(true);
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(open(QStringLiteral("select 5"))->Fields(0)->AsInteger(), 5);
}

TEST_F(OdbcPg, ServerRestartThenReopen)
{
    auto before = open(QStringLiteral("select 1"));
    QString error;
    ASSERT_TRUE(pg->stop(&error)) << error.toStdString();
    // This statement discovers the stop. Only after it does Connected turn false, so that the next
    // SetConnected(true) is a real login attempt.
    EXPECT_THROW(open(QStringLiteral("select 1")), EDatabaseError);
    EXPECT_FALSE(conn.Connected());
    try {
        conn.SetConnected(true);
        FAIL() << "connected to a stopped server";
    } catch (const EDatabaseError &e) {
        // 08001 means that the client could not establish the connection, unlike the codes for a
        // link that broke later.
        EXPECT_TRUE(e.message().contains(QStringLiteral("08001"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(pg->password())) << e.message().toStdString();
    }
    ASSERT_TRUE(pg->start(&error)) << error.toStdString();
    conn.SetConnected(false);
    conn.SetConnected(true);
    EXPECT_EQ(open(QStringLiteral("select 6"))->Fields(0)->AsInteger(), 6);
}

// A session the server dropped is opened again by the next statement; a connection closed on
// purpose is not.
TEST_F(OdbcPg, LostSessionReopensAtTheNextOpen)
{
    // Opened before the loss and held through the whole test, to show what happens to a data set
    // that already has its rows.
    auto kept = open(QStringLiteral("select 41 as v"));
    QString error;
    ASSERT_TRUE(pg->terminateOtherSessions(&error)) << error.toStdString();
    EXPECT_THROW(open(QStringLiteral("select 1")), EDatabaseError);   // finds the loss
    EXPECT_FALSE(conn.Connected());
    EXPECT_TRUE(kept->Active());   // the static rows of other data sets stay
    EXPECT_EQ(open(QStringLiteral("select 42"))->Fields(0)->AsInteger(), 42);
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(kept->Fields(0)->AsInteger(), 41);

    ASSERT_TRUE(pg->terminateOtherSessions(&error)) << error.toStdString();
    // The same sequence through Execute, since the loss and the new login must work for statements
    // without a data set too. The first call finds the loss, and the second logs in and answers 0
    // for the create.
    EXPECT_THROW(conn.Execute(QStringLiteral("select 1")), EDatabaseError);
    EXPECT_EQ(conn.Execute(QStringLiteral("create temp table lost_again(a int)")), 0);

    conn.SetConnected(false);
    // Closing on purpose closes the attached data sets as well, unlike the loss above, after which
    // kept stayed readable.
    EXPECT_FALSE(kept->Active());
    EXPECT_THROW(open(QStringLiteral("select 1")), EDatabaseError);
    EXPECT_FALSE(conn.Connected());
}

// A result read a slice at a time through ODBC is the one Open reads; a cancelled opening
// leaves the connection free for the next statement.
TEST_F(OdbcPg, OpensInStepsAsOpenDoes)
{
    const QString sql = QStringLiteral("select i, 'r' || i as s from generate_series(1, 30000) i order by i");
    auto whole = open(sql);
    TADOQuery stepwise;
    stepwise.SetConnection(&conn);
    stepwise.SQL() << sql;
    stepwise.BeginOpen();
    // Starts at 1 to count the last call, the one that returns true and ends the loop without
    // reaching the increment.
    int slices = 1;
    while (!stepwise.ContinueOpen(0))
        ++slices;
    // With a time allowance of 0 each call still makes some progress and then returns, so 30000
    // rows must take several calls; a result read in one go would fail here.
    EXPECT_GT(slices, 3);
    ASSERT_EQ(stepwise.RecordCount(), whole->RecordCount());
    // The first two rows, one from the middle and the last of 30000; a slice lost or read twice
    // would shift the later ones.
    for (int r : {0, 1, 12345, 29999})
        for (int f = 0; f < 2; ++f)
            EXPECT_EQ(stepwise.valueAt(r, f), whole->valueAt(r, f)) << r << ' ' << f;

    TADOQuery cancelled;
    cancelled.SetConnection(&conn);
    cancelled.SQL() << sql;
    cancelled.BeginOpen();
    // A single slice leaves the result half read and its cursor open, which is the state the
    // insert below has to cope with.
    EXPECT_FALSE(cancelled.ContinueOpen(0));
    // A statement run while the result is open half read is committed at once: the driver's
    // cursor (psqlODBC reads in portions) does not hold it in a transaction of its own, and
    // the cancel after it takes nothing back.
    psql(QStringLiteral("drop table if exists meanwhile; create table meanwhile(i int)"));
    EXPECT_EQ(conn.Execute(QStringLiteral("insert into meanwhile values (1)")), 1);
    QString seen;
    // psql looks from another session, so it sees the row only if the insert has been committed
    // already.
    ASSERT_TRUE(pg->psql(QStringLiteral("select count(*) from meanwhile"), nullptr, &seen));
    EXPECT_EQ(seen.trimmed(), QStringLiteral("1"));
    cancelled.CancelOpen();
    EXPECT_FALSE(cancelled.Opening());
    EXPECT_EQ(open(QStringLiteral("select 42 as answer"))->Fields(0)->AsInteger(), 42);
    ASSERT_TRUE(pg->psql(QStringLiteral("select count(*) from meanwhile"), nullptr, &seen));
    EXPECT_EQ(seen.trimmed(), QStringLiteral("1"));
}

// ------------------------------------------------------------------ rowsets

namespace {

// Every cell of two results, field types and sizes included.
void expectSameResult(TADOQuery &a, TADOQuery &b, int fields)
{
    // The rows are read by index below, so unequal counts end the comparison. The ASSERT returns
    // from this helper only, not from the calling test.
    ASSERT_EQ(a.RecordCount(), b.RecordCount());
    for (int f = 0; f < fields; ++f) {
        EXPECT_EQ(a.Fields(f)->DataType(), b.Fields(f)->DataType()) << f;
        EXPECT_EQ(a.Fields(f)->Size(), b.Fields(f)->Size()) << f;
    }
    // Keeps a thorough mismatch from flooding the log. The limit is tested between rows, so the
    // row that reaches it is still reported to its end.
    int differences = 0;
    for (int r = 0; r < a.RecordCount() && differences < 10; ++r)
        for (int f = 0; f < fields; ++f)
            if (a.valueAt(r, f) != b.valueAt(r, f) || a.valueAt(r, f).isNull() != b.valueAt(r, f).isNull()) {
                // Besides the values the NULL flags are compared, so that a NULL cannot pass for
                // an empty text or a zero.
                ADD_FAILURE() << "row " << r << " field " << f << ": " << a.valueAt(r, f).toString().toStdString()
                              << " / " << b.valueAt(r, f).toString().toStdString();
                ++differences;
            }
}

} // namespace

// A result of bounded columns comes a rowset at a time; the same rows with one unbounded
// column (text) come row by row. Both give the same values, NULLs and texts, down to the last
// short rowset and texts at their declared length (a character beyond the basic plane takes
// two UTF-16 units).
TEST_F(OdbcPg, RowsetsGiveWhatRowByRowGives)
{
    // An odd count, so no even rowset size divides it and the last rowset comes back short.
    const int rows = 1537;
    // The NULLs fall at different intervals (every 7th, 5th, 11th and 3rd row), so their pattern
    // differs between columns and a flag read from the wrong row or column shows. Column w fills
    // varchar(10) completely: ten 汉 are 10 UTF-16 units, ten emoji are 20, so a buffer sized at
    // one unit per character would cut them.
    const QString select = QStringLiteral(
        "select i, case when i % 7 = 0 then null else i * 1000003::bigint end as big,"
        " case when i % 5 = 0 then null else i / 4.0::float8 end as f, (i * 0.25)::numeric(12,2) as n,"
        " case when i % 11 = 0 then null else date '2024-01-01' + i end as d,"
        " timestamp '2024-01-01 00:00:00.125' + i * interval '61.5 seconds' as ts,"
        " case i % 3 when 0 then null when 1 then repeat('汉', 10) else repeat('😀', 10) end::varchar(10) as w,"
        " ('r' || i)::char(8) as c, case when i % 13 = 0 then '' else 'ab' || i end::varchar(20) as s");
    const QString from = QStringLiteral(" from generate_series(1, %1) i order by i").arg(rows);
    const int fields = 9;
    auto bounded = open(select + from);
    // The extra text column comes last and lies outside the nine fields compared; it is there only
    // to switch the read to row by row.
    auto byRows = open(select + QStringLiteral(", ''::text as unbounded") + from);
    ASSERT_EQ(bounded->RecordCount(), rows);
    expectSameResult(*bounded, *byRows, fields);

    // The same values as written, not only the same on both paths.
    struct Expected
    {
        int row;
        const char *field;
        QVariant value;
    };
    // Row counts from 0 while i counts from 1. Row 7 is i = 8, so big is 8 times 1000003; row 6 is
    // i = 7, which the case turns into NULL; row 5 is i = 6, and 6 / 4.0 gives 1.5.
    const Expected expected[] = {
        {0, "w", QStringLiteral("汉").repeated(10)},
        {1, "w", QStringLiteral("😀").repeated(10)},
        {2, "w", QVariant()},
        {6, "big", QVariant()},
        {7, "big", qint64(8) * 1000003},
        {4, "f", QVariant()},
        {5, "f", 1.5},
        {10, "d", QVariant()},
        {11, "n", 3.0},
        {12, "s", QString()},
        {rows - 1, "i", rows},
        {rows - 1, "c", QStringLiteral("r1537   ")},
        {rows - 1, "s", QStringLiteral("ab1537")},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(std::string(e.field) + " row " + std::to_string(e.row));
        // Record numbers start at 1, the rows of the table at 0.
        bounded->SetRecNo(e.row + 1);
        TField *field = bounded->FieldByName(QString::fromLatin1(e.field));
        EXPECT_EQ(field->IsNull(), e.value.isNull());
        if (!e.value.isNull()) {
            // Both sides are compared as text, so the number 3.00 from the server has to read as
            // 3, and the char(8) value keeps its blanks.
            EXPECT_EQ(field->AsString(), e.value.toString());
        }
    }
    // Record 2 is i = 2: 2 times 61.5 seconds are 2 minutes 3 seconds, added to the start at 0.125
    // seconds. The date is two days after January 1st.
    bounded->SetRecNo(2);
    EXPECT_EQ(bounded->FieldByName(QStringLiteral("ts"))->AsDateTime(),
              QDateTime(QDate(2024, 1, 1), QTime(0, 2, 3, 125)));
    EXPECT_EQ(bounded->FieldByName(QStringLiteral("d"))->AsDateTime().date(), QDate(2024, 1, 3));
    bounded->SetRecNo(13);
    EXPECT_FALSE(bounded->FieldByName(QStringLiteral("s"))->IsNull());   // empty, not NULL

    // A slice smaller than a rowset, the rest of the rowset in the next slice.
    TADOQuery stepwise;
    stepwise.SetConnection(&conn);
    stepwise.SQL() << select + from;
    // Each call with 0 may stop in the middle of a rowset that is already fetched; the rows left
    // in the buffer have to come first in the next call.
    stepwise.BeginOpen();
    while (!stepwise.ContinueOpen(0)) {
    }
    expectSameResult(stepwise, *bounded, fields);
}

// A driver may describe less than it sends (a varchar of no declared length is described at
// the driver's maximum): the cut value is not handed on, the statement is read again row by row
// from the first row not yet given, wherever in the result the long value is.
TEST_F(OdbcPg, ValueLongerThanDescribedIsReadAgainWhole)
{
    const QString longText = QStringLiteral("长").repeated(9000);
    // The long value is the first row, one in the middle and the last, so the second reading
    // starts with none, some or nearly all of the rows already handed over.
    for (const int at : {1, 700, 2000}) {
        SCOPED_TRACE(at);
        const QString sql = QStringLiteral("select i, case when i = %1 then repeat('长', 9000) else 'v' || i end::varchar as s"
                                           " from generate_series(1, 2000) i order by i").arg(at);
        auto whole = open(sql);
        TADOQuery stepwise;
        stepwise.SetConnection(&conn);
        stepwise.SQL() << sql;
        stepwise.BeginOpen();
        while (!stepwise.ContinueOpen(0)) {
        }
        // The result opened in one go and the one read in slices pass the same check. Comparing
        // the number in column 0 with r + 1 catches rows given twice or left out when the
        // statement is run again.
        for (TADOQuery *q : {whole.get(), &stepwise}) {
            ASSERT_EQ(q->RecordCount(), 2000);
            for (int r = 0; r < 2000; ++r) {
                const QString s = q->valueAt(r, 1).toString();
                if (q->valueAt(r, 0).toInt() != r + 1 || s != (r + 1 == at ? longText : QStringLiteral("v%1").arg(r + 1))) {
                    ADD_FAILURE() << "row " << r << ": " << q->valueAt(r, 0).toInt() << " " << s.left(20).toStdString();
                    // One report per result is enough, since after a shifted row all the following
                    // ones would differ too.
                    break;
                }
            }
        }
    }
    // A batch is never run twice: its long value comes row by row, its insert happens once.
    psql(QStringLiteral("drop table if exists once; create table once(i int)"));
    auto batch = open(QStringLiteral("insert into once values (1); select repeat('长', 9000)::varchar as s"));
    EXPECT_EQ(batch->Fields(0)->AsString(), longText);
    // A second run of the batch would have inserted a second row, so the count of 1 shows that it
    // was sent once.
    EXPECT_EQ(open(QStringLiteral("select count(*) from once"))->Fields(0)->AsInteger(), 1);
    // The connection serves the next statement.
    EXPECT_EQ(open(QStringLiteral("select 42 as answer"))->Fields(0)->AsInteger(), 42);
}

namespace {

// This process's resident memory (VmRSS) or its peak (VmHWM), in bytes.
qint64 memoryFigure(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "VmRSS:  5120 kB": what follows the key is trimmed and cut at the blank,
    // and 5120 times 1024 gives the bytes. The result is -1 when the file cannot be read or has no
    // such line, as on systems without /proc.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Sets the peak back to what is resident now, so that the peak afterwards tells what one
// piece of work took; false where the kernel does not let it.
bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs makes Linux reset the peak figure. The file is opened unbuffered so
    // that the kernel's answer is the result of this very write and not of a later flush.
    return refs.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && refs.write("5") == 1;
}

} // namespace

// psqlODBC asked for portions: a result far beyond a small budget stops there, and the driver
// has not read it whole into its own memory meanwhile.
TEST_F(OdbcPg, ResultBeyondTheBudgetStopsBeforeTheDriverHoldsItWhole)
{
    constexpr int kRows = 80000;
    constexpr int kTextBytes = 1000;
    constexpr qint64 kResultBytes = qint64(kRows) * kTextBytes;   // 80 MB of texts alone
    // 4 MB, about a twentieth of the texts, so reading has to stop early by a wide margin.
    constexpr qint64 kBudget = 4 << 20;
    const QString sql = QStringLiteral("select g, repeat('x', %1)::varchar as t from generate_series(1, %2) g")
                            .arg(kTextBytes).arg(kRows);

    // Without a reset, growth above the earlier peak is all that can be told.
    const qint64 before = memoryFigure(resetPeakMemory() ? "VmRSS:" : "VmHWM:");
    TADOQuery q;
    q.SetConnection(&conn);
    q.SetMemoryBudget(kBudget);
    q.SQL() << sql;
    try {
        q.Open();
        ADD_FAILURE() << "a result of " << kResultBytes << " bytes opened within " << kBudget;
    } catch (const EDatabaseError &e) {
        // The kind is checked, because a lost connection or a failed statement would throw the
        // same exception type.
        EXPECT_EQ(e.kind(), DbErrorKind::ResultTooLarge) << e.message().toStdString();
    }
    // The peak and not the present size, since memory that was taken and given back during the
    // failed Open counts as well.
    const qint64 growth = memoryFigure("VmHWM:") - before;
    // Rejects the -1 of memoryFigure, with which the growth would mean nothing.
    ASSERT_GT(before, 0);
    std::printf("memory growth while reading up to the budget: %lld KB (result %lld KB)\n",
                growth / 1024, kResultBytes / 1024);
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps freed memory resident in its quarantine: there the growth tells
    // nothing of what was held at once.)
    EXPECT_LT(growth, kResultBytes / 2);
#endif

    // The cursor's transaction ended with the statement: the session goes on, and the same
    // result under a budget that holds it comes whole.
    q.SetMemoryBudget(kResultBytes * 4);
    q.Open();
    EXPECT_EQ(q.RecordCount(), kRows);
    q.Last();
    // The last row has its full length, so the second reading reached the end and did not stop at
    // the earlier limit.
    EXPECT_EQ(q.Fields(1)->AsString().size(), kTextBytes);
    QString idle;
    // The pattern ends in a percent sign to match the aborted variant of the state too. A cursor
    // left open by the stopped reading would show up here as a session that still holds a
    // transaction.
    ASSERT_TRUE(pg->psql(QStringLiteral("select count(*) from pg_stat_activity"
                                        " where state like 'idle in transaction%'"), nullptr, &idle));
    EXPECT_EQ(idle.trimmed(), QStringLiteral("0"));
}
