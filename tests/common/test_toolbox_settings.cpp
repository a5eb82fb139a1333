// Toolbox connection settings and station helpers: scrambling, connection-string parts,
// the registry value, database lists, hidden Jet headers, ending processes, the base folder
// and the SQL Server list.
#include "common/Public_U.h"
#include "common/Public_U_Internal.h"
#include "connection/ConnectionSettings.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/odbc/OdbcBackend.h"
#include "runtime/os/Registry.h"
#include "runtime/os/ServerBrowser.h"
#include "runtime/vcl/Forms.h"
#include "support/PgServer.h"

#include "support/EnvGuard.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpServer>
#include <QSet>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A registry store under a temporary root.
class RegistryRoot : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Declared after dir because its initialiser reads dir.path(). Registry access in these tests
    // then goes to the temporary folder.
    std::unique_ptr<EnvGuard> root{new EnvGuard("SUITE_REGISTRY_ROOT", dir.path().toUtf8())};

    // In the store a key is a folder below the one for its root key, and its values lie in a file
    // named .values inside that folder. The argument therefore uses "/" where the key name uses
    // "\\".
    QString keyFolder(const QString &relative) const
    {
        return dir.path() + QStringLiteral("/HKEY_LOCAL_MACHINE/") + relative;
    }
    // Gives the permission bits of a path, such as 0600. A path that cannot be read gives -1,
    // which equals no expected mode, so a missing file fails the check.
    static int mode(const QString &path)
    {
        struct stat info{};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        return static_cast<int>(info.st_mode & 07777);
    }
};

// An unused loopback TCP port: bound, then released.
quint16 unusedPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. It is released when the server object goes at the
    // return, after which a connection attempt to it finds no listener.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The password holds an unquoted ";". That does not matter here, because this text is only
// scrambled and stored as a whole and is not split into its parts.
const QString kPlain = QStringLiteral(
    "Provider=SQLOLEDB.1;Password=p@ss;word;Persist Security Info=True;User ID=sa;"
    "Initial Catalog=Scenic;Data Source=DBHOST\\SQL2008");

TEST(Scramble, EmptyTextsStayEmpty)
{
    TPublicClass tool;
    EXPECT_TRUE(tool.ADOEncrypt(QString()).isEmpty());
    EXPECT_TRUE(tool.ADOUnEncrypt(QString()).isEmpty());
}

TEST(Scramble, RoundTripOfConnectionStrings)
{
    TPublicClass tool;
    const QString texts[] = {kPlain, QStringLiteral("A"), QStringLiteral(" ;=\\'\"~"),
                             ConnectionSettings::connectionString("x", "y", "z", "w")};
    for (const QString &text : texts) {
        const QString scrambled = tool.ADOEncrypt(text);
        // Each character becomes exactly two hexadecimal digits. They must be upper case, because
        // ADOUnEncrypt stops at a lower-case one.
        EXPECT_EQ(scrambled.size(), text.size() * 2);
        for (QChar c : scrambled)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << scrambled.toStdString();
        EXPECT_NE(scrambled, text);
        EXPECT_EQ(tool.ADOUnEncrypt(scrambled), text);
    }
}

TEST(Scramble, EachUnitShiftedByItsPosition)
{
    TPublicClass tool;
    // The same letter gives a different code at each position.
    const QString scrambled = tool.ADOEncrypt(QStringLiteral("AAA"));
    ASSERT_EQ(scrambled.size(), 6);
    // Each pair is one character's code. For the same letter the code grows by one from each
    // position to the next, so the three pairs of "AAA" are three consecutive numbers.
    EXPECT_EQ(scrambled.mid(2, 2).toInt(nullptr, 16) - scrambled.mid(0, 2).toInt(nullptr, 16), 1);
    EXPECT_EQ(scrambled.mid(4, 2).toInt(nullptr, 16) - scrambled.mid(2, 2).toInt(nullptr, 16), 1);
}

TEST(Scramble, UnscrambleStopsAtThFirstPairThatIsNotUpperCaseHex)
{
    TPublicClass tool;
    const QString scrambled = tool.ADOEncrypt(QStringLiteral("ABCDEF"));
    // Pair n starts at index 2(n-1). The first case spoils the third pair, so two letters come
    // back; the second replaces the fourth pair with "G0", so three do. The first case depends on
    // the third pair holding a letter digit, since toLower leaves 0 to 9 as they are.
    const struct { QString input; QString plain; } cases[] = {
        {scrambled.left(4) + scrambled.mid(4, 2).toLower() + scrambled.mid(6), QStringLiteral("AB")},
        {scrambled.left(6) + QStringLiteral("G0") + scrambled.mid(8), QStringLiteral("ABC")},
        {scrambled + QStringLiteral("4"), QStringLiteral("ABCDEF")},   // a lone digit at the end
        {QStringLiteral("zz") + scrambled, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tool.ADOUnEncrypt(c.input), c.plain) << c.input.toStdString();
}

TEST(AnalyzeDBPath, PartsOfStoredAndDataLinkStrings)
{
    TPublicClass tool;
    // The start value shows whether a call wrote to its output: an empty connection string leaves
    // all four alone, while any other text here overwrites them, if only with an empty part.
    QString server = QStringLiteral("keep"), database = QStringLiteral("keep"), user = QStringLiteral("keep"),
            password = QStringLiteral("keep");
    tool.AnalyzeDBPath(QString(), server, database, user, password);
    EXPECT_EQ(server + database + user + password, QStringLiteral("keepkeepkeepkeep"));

    // Built by this toolbox: no ";Use Procedure for Prepare=", so no server name.
    tool.AnalyzeDBPath(ConnectionSettings::connectionString("pw", "sa", "Scenic", "DBHOST"), server, database, user,
                       password);
    EXPECT_EQ(database, QStringLiteral("Scenic"));
    EXPECT_EQ(user, QStringLiteral("sa"));
    EXPECT_EQ(password, QStringLiteral("pw"));
    EXPECT_EQ(server, QString());

    // Written by the data-link dialog.
    tool.AnalyzeDBPath(QStringLiteral("Provider=SQLOLEDB.1;Password=pw2;Persist Security Info=True;User ID=op;"
                                      "Initial Catalog=Ticket;Data Source=SRV\\INST;Use Procedure for Prepare=1;"
                                      "Auto Translate=True"),
                       server, database, user, password);
    // Data Source is read only up to the ";Use Procedure for Prepare=" that follows it, so the
    // dialog's string gives a server name and the toolbox's own does not.
    EXPECT_EQ(server, QStringLiteral("SRV\\INST"));
    EXPECT_EQ(database, QStringLiteral("Ticket"));
    EXPECT_EQ(user, QStringLiteral("op"));
    EXPECT_EQ(password, QStringLiteral("pw2"));

    // A missing start marker gives an empty part, never a piece of another part.
    tool.AnalyzeDBPath(QStringLiteral("Provider=SQLOLEDB.1;Password=secret;Data Source=srv"), server, database,
                       user, password);
    // The earlier call left "Ticket" and "op" in these variables, so empty texts here mean that a
    // part not found clears its output. The password is present in the string, but the marker that
    // should end it is not.
    EXPECT_EQ(database, QString());
    EXPECT_EQ(user, QString());
    EXPECT_EQ(password, QString());   // no ";Persist Security Info="
}

TEST(ConnectionString, ExactFormAndOrder)
{
    // All four parameters are plain texts, so the compiler does not notice a swap. Their order is
    // password, user, database, server, the order of the parts in the string.
    EXPECT_EQ(ConnectionSettings::connectionString("pw", "sa", "db", "srv"),
              QStringLiteral("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
                             "Initial Catalog=db;Data Source=srv"));
    // An empty database keeps its "Initial Catalog=" key with nothing after it, so the markers
    // that AnalyzeDBPath looks for are all still in place.
    EXPECT_EQ(ConnectionSettings::connectionString("pw", "sa", "", "srv"),
              QStringLiteral("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
                             "Initial Catalog=;Data Source=srv"));
}

// Values that hold ";", "=", quotes, or blanks at their ends go in quoted by the rules of the
// provider's connection-string form and come back whole, unquoted, through AnalyzeDBPath; the
// data layer reads the same parts from the string, so a value can never add or replace a part.
TEST(ConnectionString, ValuesAreQuotedAndReadBackWhole)
{
    const struct
    {
        // Given in the order of the parameters of connectionString. The second case tries to bring
        // in another Data Source through the password. The fifth fills all four values with the
        // very markers AnalyzeDBPath searches for, so a search that ignored the quotes would cut
        // the string in the wrong places.
        QString password, user, database, server;
    } cases[] = {
        {"TopSecretPart1;TopSecretTail", "sa", "Scenic", "DBHOST"},
        {"abc;Data Source=127.0.0.2;x=", "sa", "Scenic", "DBHOST"},
        {"say \"hi\"; it's", "o'brien", "a=b", "srv\\inst"},
        {" padded ", "\"", "'", "{braced}"},
        {"Password=x;Persist Security Info=y", "User ID=z", ";Initial Catalog=", "Data Source=w;Use Procedure for Prepare=1"},
        {"plain", "sa", "", "DBHOST"},
    };
    TPublicClass tool;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        const QString built = ConnectionSettings::connectionString(c.password, c.user, c.database, c.server);
        // Only the server starts as "keep": the check for an empty server below would otherwise
        // pass even if AnalyzeDBPath had not written to it.
        QString server = QStringLiteral("keep"), database, user, password;
        tool.AnalyzeDBPath(built, server, database, user, password);
        EXPECT_EQ(password, c.password) << built.toStdString();
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(database, c.database);
        EXPECT_EQ(server, QString());   // no ";Use Procedure for Prepare=" outside a value

        // The same string with the data-link dialog's tail: the server comes back too.
        tool.AnalyzeDBPath(built + QStringLiteral(";Use Procedure for Prepare=1"), server, database, user, password);
        // The call before left the server empty, so the name found here was read from this string.
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(password, c.password);

        // What the data layer sends: the whole password, to the server named last.
        const QString odbc = Odbc::driverConnectionString(built);
        // A braced value in an ODBC connection string doubles each closing brace, so "a}b" is sent
        // as "{a}}b}". The expected text is built by the same rule.
        QString pwd = c.password;
        pwd.replace(QLatin1Char('}'), QStringLiteral("}}"));
        EXPECT_TRUE(odbc.contains(QStringLiteral("PWD={") + pwd + QLatin1Char('}'))) << odbc.toStdString();
        // The address occurs in one password only, after "Data Source=". It could follow "Server="
        // only if that password had been split and a piece of it taken as the server.
        EXPECT_FALSE(odbc.contains(QStringLiteral("Server=127.0.0.2"))) << odbc.toStdString();
    }
    // Ordinary values stay unquoted: the stored form of existing settings does not change.
    EXPECT_EQ(ConnectionSettings::connectionString("pw", "sa", "db", "srv"),
              QStringLiteral("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
                             "Initial Catalog=db;Data Source=srv"));
    EXPECT_EQ(ConnectionSettings::connectionString("a;b", "sa", "db", "srv"),
              QStringLiteral("Provider=SQLOLEDB.1;Password=\"a;b\";Persist Security Info=True;User ID=sa;"
                             "Initial Catalog=db;Data Source=srv"));
}

// No part of a password appears in what a failed connection tells or logs.
TEST(ConnectionString, NoPartOfThePasswordInMessagesOrLog)
{
    // Static because the message handler is a plain function pointer, so its lambda cannot capture
    // a local list. A static list also survives a repeated run of the test, hence the clear.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        logged << text;
    });
    EnvGuard timeout("SUITE_ODBC_LOGIN_TIMEOUT", "2");
    // SQL Server's way to write a host with a port: a comma, not a colon.
    const QString server = QStringLiteral("127.0.0.1,%1").arg(unusedPort());
    const struct
    {
        QString password;
        // The pieces lie between the quotes and semicolons, so they would still be found in a text
        // that shows the password in a quoted or otherwise altered form.
        QStringList parts;   // pieces that must not show
    } cases[] = {
        {QStringLiteral("TopSecretPart1;TopSecretTail"), {"TopSecret", "Part1", "Tail"}},
        {QStringLiteral("abc;Data Source=127.0.0.2;x="), {"abc;", "127.0.0.2", ";x="}},
        {QStringLiteral("Qx7\"Zq;\"Wv"), {"Qx7", "Zq", "Wv"}},
    };
    // The checks in this loop are all non-fatal, so a failed one does not leave the test before
    // the previous message handler is put back.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        TADOConnection connection;
        connection.SetConnectionString(ConnectionSettings::connectionString(c.password, "sa", "Scenic", server));
        QString message;
        try {
            // A failed connection is reported by an exception. If none comes, the next line
            // records a failure, and the empty message then fails the check for the mask as well.
            connection.SetConnected(true);
            ADD_FAILURE() << "connected to an unused port";
        } catch (const std::exception &error) {
            message = QString::fromUtf8(error.what());
        }
        EXPECT_TRUE(message.contains(QStringLiteral("Password=***"))) << message.toStdString();
        // The log is not cleared between passwords, so each round searches its own message and
        // everything logged since the start of the test.
        for (const QString &text : QStringList{message} + logged)
            for (const QString &part : c.parts)
                EXPECT_FALSE(text.contains(part)) << part.toStdString() << " in: " << text.toStdString();
    }
    qInstallMessageHandler(previous);
}

TEST_F(RegistryRoot, GetDBPathReadsTheScrambledValue)
{
    TPublicClass tool;
    // A missing key, and below a key without the value, both give an empty text and no error.
    // Callers therefore cannot tell the two apart.
    EXPECT_EQ(tool.GetDBPath(QStringLiteral("Software\\Scenic\\Db")), QString());   // no key

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Scenic\\Db"), true));
    EXPECT_EQ(tool.GetDBPath(QStringLiteral("Software\\Scenic\\Db")), QString());   // no value
    // ADOConnection is the value name that GetDBPath reads. It has to be written scrambled,
    // because GetDBPath unscrambles what it finds.
    registry.WriteString(QStringLiteral("ADOConnection"), tool.ADOEncrypt(kPlain));
    registry.CloseKey();

    EXPECT_EQ(tool.GetDBPath(QStringLiteral("Software\\Scenic\\Db")), kPlain);
    // The store keeps the folder under the spelling it was created with, Software/Scenic/Db, and
    // the lookup still finds it under another case.
    EXPECT_EQ(tool.GetDBPath(QStringLiteral("software\\SCENIC\\db")), kPlain);   // case of key names
    // Stored scrambled: the password is not in the file.
    QFile file(keyFolder(QStringLiteral("Software/Scenic/Db/.values")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("p@ss"));
    EXPECT_EQ(mode(file.fileName()), 0600);
}

TEST_F(RegistryRoot, SaveDataBaseWritesNothingWhenTheTestFails)
{
    TPublicClass tool;
    TADOConnection connection;
    TADOConnection *con = &connection;
    const quint16 port = unusedPort();
    EnvGuard timeout("SUITE_ODBC_LOGIN_TIMEOUT", "5");

    // The time is only printed, to show how long a refused connection takes; no limit is checked.
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(tool.SaveDataBase(QStringLiteral("Scenic"), QStringLiteral("127.0.0.1,%1").arg(port),
                                   QStringLiteral("sa"), QStringLiteral("secret"), QStringLiteral("Software\\Scenic"),
                                   con));
    std::printf("SaveDataBase to an unused loopback port answered false after %lld ms\n",
                static_cast<long long>(clock.elapsed()));
    EXPECT_FALSE(connection.Connected());
    // The key exists by now but holds no value, which gives the same empty answer as a missing
    // key.
    EXPECT_EQ(tool.GetDBPath(QStringLiteral("Software\\Scenic")), QString());
    EXPECT_FALSE(QFileInfo::exists(keyFolder(QStringLiteral("Software/Scenic/.values"))));
    // The key itself was opened with create, owner-only.
    EXPECT_EQ(mode(keyFolder(QStringLiteral("Software/Scenic"))), 0700);

    // TestDataBase fails the same way and leaves the connection closed.
    EXPECT_FALSE(tool.TestDataBase(QStringLiteral("Scenic"), QStringLiteral("127.0.0.1,%1").arg(port),
                                   QStringLiteral("sa"), QStringLiteral("secret"), con));
    EXPECT_FALSE(connection.Connected());
    // No connection object: false, nothing written.
    TADOConnection *none = nullptr;
    EXPECT_FALSE(tool.SaveDataBase(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                   QStringLiteral("d"), QStringLiteral("Software\\Scenic"), none));
    // The earlier failed attempts already created the key folder, so the check is for the value
    // file and not for the folder.
    EXPECT_FALSE(QFileInfo::exists(keyFolder(QStringLiteral("Software/Scenic/.values"))));
}

TEST_F(RegistryRoot, GetDataBaseFailsCleanlyWithoutServer)
{
    TPublicClass tool;
    TADOConnection connection;
    TADOStoredProc proc;
    proc.SetConnection(&connection);
    TADOConnection *con = &connection;
    TADOStoredProc *sp = &proc;
    TStrings list;
    list.Add(QStringLiteral("old"));
    EnvGuard timeout("SUITE_ODBC_LOGIN_TIMEOUT", "5");
    // The list starts with an old entry, so the count of zero below proves that it was cleared
    // although no server answered.
    EXPECT_FALSE(tool.GetDataBase(&list, QStringLiteral("127.0.0.1,%1").arg(unusedPort()), QStringLiteral("sa"),
                                  QStringLiteral("pw"), con, sp));
    EXPECT_EQ(list.Count(), 0);   // cleared before the attempt
    // The procedure object has its name even though the call failed, so the caller's object is
    // changed on the failure path too.
    EXPECT_EQ(proc.ProcedureName(), QStringLiteral("sp_helpdb"));
}

// The SQL Server form of the connection string through the ODBC path, to a real PostgreSQL
// server standing in for SQL Server.
class ServerSettings : public RegistryRoot
{
protected:
    // The registry root needs no call to the base SetUp, because it is set by member initialisers.
    // A skip here also keeps the test body from running, so the tests may use pg without checking
    // it.
    void SetUp() override
    {
        QString why;
        pg = PgServer::shared(&why);
        if (!pg)
            GTEST_SKIP() << "PostgreSQL not available: " << why.toStdString();
        // Held by pointer because it can be made only after the server is known to be there. The
        // SQL Server style string is then sent through PostgreSQL's ODBC driver.
        driver = std::make_unique<EnvGuard>("SUITE_ODBC_DRIVER", PgServer::odbcDriver().toUtf8());
    }
    QString server() const { return QStringLiteral("127.0.0.1,%1").arg(pg->port()); }

    // The server is shared between tests and the fixture does not delete it. Whatever a test
    // creates on it stays until that test drops it.
    PgServer *pg = nullptr;
    std::unique_ptr<EnvGuard> driver;
};

TEST_F(ServerSettings, SaveDataBaseTestsThenStoresScrambled)
{
    TPublicClass tool;
    TADOConnection connection;
    TADOConnection *con = &connection;
    // TestDataBase closes the connection even after success, whereas SaveDataBase below leaves it
    // open with the new connection string.
    EXPECT_TRUE(tool.TestDataBase(pg->database(), server(), pg->user(), pg->password(), con));
    EXPECT_FALSE(connection.Connected());

    ASSERT_TRUE(tool.SaveDataBase(pg->database(), server(), pg->user(), pg->password(),
                                  QStringLiteral("Software\\Scenic\\Ticket"), con));
    EXPECT_TRUE(connection.Connected());   // left connected by the test
    const QString expected = ConnectionSettings::connectionString(pg->password(), pg->user(), pg->database(), server());
    EXPECT_EQ(connection.ConnectionString(), expected);
    EXPECT_EQ(tool.GetDBPath(QStringLiteral("Software\\Scenic\\Ticket")), expected);

    const QString values = keyFolder(QStringLiteral("Software/Scenic/Ticket/.values"));
    EXPECT_EQ(mode(values), 0600);
    EXPECT_EQ(mode(keyFolder(QStringLiteral("Software/Scenic/Ticket"))), 0700);
    QFile file(values);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(pg->password().toUtf8()));

    QString s, d, u, p;
    tool.AnalyzeDBPath(tool.GetDBPath(QStringLiteral("Software\\Scenic\\Ticket")), s, d, u, p);
    EXPECT_EQ(d, pg->database());
    EXPECT_EQ(u, pg->user());
    EXPECT_EQ(p, pg->password());
    // What is stored ends with the Data Source part and has no tail after it, so the server name
    // cannot be read back this way. The other three parts can.
    EXPECT_EQ(s, QString());

    // A wrong password: false, and the stored value stays the earlier one.
    EXPECT_FALSE(tool.SaveDataBase(pg->database(), server(), pg->user(), QStringLiteral("wrong"),
                                   QStringLiteral("Software\\Scenic\\Ticket"), con));
    // The connection was open from the successful save. The failed attempt closes it, so a caller
    // loses a working connection by trying wrong settings.
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(tool.GetDBPath(QStringLiteral("Software\\Scenic\\Ticket")), expected);
}

// Logins whose passwords hold ";" and connection-string words reach the real server whole:
// tested, saved, read back and split again.
TEST_F(ServerSettings, PasswordsWithSemicolonsLogInWhole)
{
    // The three cover a plain ";", a ";" followed by a connection-string key, and a mix of both
    // kinds of quotes with blanks at the ends.
    const QString passwords[] = {QStringLiteral("TopSecretPart1;TopSecretTail"),
                                 QStringLiteral("abc;Data Source=127.0.0.2;x="), QStringLiteral(" it's \"quoted\"; ")};
    int n = 0;
    for (const QString &password : passwords) {
        SCOPED_TRACE(password.toStdString());
        // Short names: the stored form scrambles only strings of ordinary length.
        const QString role = QStringLiteral("s%1").arg(++n);
        QString quoted = password;
        // Inside an SQL text literal a single quote is doubled, so "it's" is written as "it''s"
        // and the server still stores the original password.
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        QString error;
        ASSERT_TRUE(pg->psql(QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN PASSWORD '%2';"
                                            "GRANT CONNECT ON DATABASE suite TO %1;").arg(role, quoted),
                             &error)) << error.toStdString();
        TPublicClass tool;
        TADOConnection connection;
        TADOConnection *con = &connection;
        EXPECT_TRUE(tool.TestDataBase(pg->database(), server(), role, password, con));
        // Only the text before the first ";" is sent, such as "TopSecretPart1". This must fail: it
        // shows that the server really checks the password, so the success above means that the
        // whole of it arrived.
        EXPECT_FALSE(tool.TestDataBase(pg->database(), server(), role, password.left(password.indexOf(u';')), con));
        ASSERT_TRUE(tool.SaveDataBase(pg->database(), server(), role, password, QStringLiteral("Software\\Scenic\\Semi"), con));
        EXPECT_TRUE(connection.Connected());
        connection.SetConnected(false);
        QString s, d, u, p;
        tool.AnalyzeDBPath(tool.GetDBPath(QStringLiteral("Software\\Scenic\\Semi")), s, d, u, p);
        EXPECT_EQ(p, password);
        EXPECT_EQ(u, role);
        EXPECT_EQ(d, pg->database());
        pg->psql(QStringLiteral("DROP ROLE IF EXISTS %1;").arg(role));
    }
}

TEST_F(ServerSettings, GetDataBaseListsUserDatabasesInServerOrder)
{
    QString error;
    // Stands in for SQL Server's own sp_helpdb. Some names differ only in case, to test how the
    // toolbox compares them.
    ASSERT_TRUE(pg->psql(QStringLiteral(
        "CREATE OR REPLACE FUNCTION sp_helpdb() RETURNS TABLE(\"Name\" text) LANGUAGE sql AS "
        "$$ VALUES ('master'), ('Master'), ('Scenic'), ('model'), ('msdb'), ('tempdb'), ('pubs'), "
        "('northwind'), ('Northwind'), ('Ticket') $$;"), &error)) << error.toStdString();
    TPublicClass tool;
    TADOConnection connection;
    TADOStoredProc proc;
    proc.SetConnection(&connection);
    TADOConnection *con = &connection;
    TADOStoredProc *sp = &proc;
    TStrings list;
    ASSERT_TRUE(tool.GetDataBase(&list, server(), pg->user(), pg->password(), con, sp));
    // The exclusion is case-sensitive: "master" and "Northwind" are dropped, while "Master" and
    // "northwind" stay. The rest keep the server's order and are not sorted, since "northwind"
    // stands before "Ticket".
    EXPECT_EQ(list.lines(), (QStringList{"Master", "Scenic", "northwind", "Ticket"}));
    EXPECT_FALSE(connection.Connected());
    // The server is shared with other tests, so the function must not stay behind.
    pg->psql(QStringLiteral("DROP FUNCTION sp_helpdb();"));
}

TEST(JetHeader, HideRestoreAndRecognise)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.mdb"));
    // The first 16 bytes are the part the toolbox replaces: the 4 bytes from hex and the 12 of
    // "Standard Jet". The remaining " DB" and the 200 letters must stay as they are.
    QByteArray content = QByteArray::fromHex("00010000") + "Standard Jet DB" + QByteArray(200, 'x');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    TPublicClass tool;
    EXPECT_FALSE(tool.IsSystemMDB(path));
    tool.EncrypMDB(path);
    EXPECT_TRUE(tool.IsSystemMDB(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray hidden = file.readAll();
    file.close();
    EXPECT_EQ(hidden.size(), content.size());
    EXPECT_EQ(hidden.mid(16), content.mid(16));   // the rest untouched
    EXPECT_NE(hidden.left(16), content.left(16));

    tool.UncrypMDB(path);
    EXPECT_FALSE(tool.IsSystemMDB(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Hiding and restoring must give back the same 219 bytes, header included, with nothing added
    // or cut.
    EXPECT_EQ(file.readAll(), content);
    file.close();

    // Missing files: nothing happens, nothing is created.
    const QString missing = dir.filePath(QStringLiteral("none.mdb"));
    tool.EncrypMDB(missing);
    tool.UncrypMDB(missing);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(tool.IsSystemMDB(missing));

    // Shorter than 16 bytes: not one, even when it starts like the marker.
    const QString shortFile = dir.filePath(QStringLiteral("short.mdb"));
    {
        QFile f(shortFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    tool.EncrypMDB(shortFile);   // writes the 16 bytes over it
    EXPECT_TRUE(tool.IsSystemMDB(shortFile));
    {
        QFile f(shortFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Takes a real marker from the file just written and puts back only its first 15 bytes.
        // The last byte is all that is missing, so recognition needs the full 16.
        const QByteArray marker = f.read(16);
        f.close();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(marker.left(15));
    }
    EXPECT_FALSE(tool.IsSystemMDB(shortFile));

    // A file that cannot be opened for writing raises to the caller.
    if (::geteuid() != 0) {
        QFile::setPermissions(path, QFileDevice::ReadOwner);
        EXPECT_THROW(tool.EncrypMDB(path), std::exception);
    }
}

// A folder or a named pipe is no file: IsSystemMDB answers false and the header operations
// leave it alone, without an error and without waiting on the pipe.
TEST(JetHeader, FoldersAndPipesAreNoFiles)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("folder.mdb"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString pipe = dir.filePath(QStringLiteral("pipe.mdb"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Both ends of the pipe held here, with a hidden marker waiting in it: opening the pipe would
    // neither block nor fail, and reading it would find the marker.
    const int ends = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(ends, 0);
    TPublicClass tool;
    {
        // Gets the true marker bytes without naming them here: EncrypMDB writes them over 16 zero
        // bytes in another folder, and they are then copied into the pipe.
        QTemporaryDir markerDir;
        const QString marked = markerDir.filePath(QStringLiteral("m.mdb"));
        QFile f(marked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(16, '\0'));
        f.close();
        tool.EncrypMDB(marked);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray marker = f.read(16);
        ASSERT_EQ(::write(ends, marker.constData(), 16), 16);
    }
    for (const QString &path : {folder, pipe}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_NO_THROW(EXPECT_FALSE(tool.IsSystemMDB(path)));
        EXPECT_NO_THROW(tool.EncrypMDB(path));
        EXPECT_NO_THROW(tool.UncrypMDB(path));
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The folder is still a folder and nothing was created inside it.
    EXPECT_TRUE(QDir(folder).isEmpty());
    // lstat does not follow links, so this shows that the path itself is still the pipe and was
    // not replaced by a file or a link.
    struct stat info{};
    ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    char left[32];
    // The buffer is larger than the 16 bytes waiting, so anything the toolbox had written would
    // raise the count, and anything it had read would lower it. Because the pipe was opened
    // non-blocking, an emptied one gives -1 here and does not hang the test.
    EXPECT_EQ(::read(ends, left, sizeof left), 16) << "the pipe was read or written";
    ::close(ends);
}

TEST(KillTask, EndsOnlyTheProcessWithThatExecutableName)
{
    QTemporaryDir dir;
    // The process id and the time make the name unique, so KillTask cannot hit a process outside
    // this test. The name is also longer than the 15 characters Linux keeps as a process's short
    // name, so comparing that alone would not match.
    const QString name = QStringLiteral("suite-kt-%1-%2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
    const QString exe = dir.filePath(name);
    // A copy of sleep under the unique name gives a harmless process whose executable has exactly
    // that name.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    TPublicClass tool;
    EXPECT_EQ(tool.KillTask(name), 0);   // nobody has it yet

    // The name is found whatever its case, and also when it is given with its full path.
    const struct { QString query; } cases[] = {{name}, {name.toUpper()}, {exe}};
    for (const auto &c : cases) {
        QProcess process;
        process.start(exe, {QStringLiteral("60")});
        ASSERT_TRUE(process.waitForStarted());
        const qint64 pid = process.processId();
        // Wait until the exec has replaced the child's image.
        for (int i = 0; i < 200 && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != exe; ++i)
            ::usleep(10000);
        EXPECT_NE(tool.KillTask(c.query), 0) << c.query.toStdString();
        // The process would sleep for 60 seconds, so an end within 5 can only come from KillTask.
        // CrashExit means that it was ended by a signal and did not exit by itself.
        ASSERT_TRUE(process.waitForFinished(5000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    }
    EXPECT_EQ(tool.KillTask(name + QStringLiteral("-nobody")), 0);
}

TEST(GetFilePath, ParentOfTheExecutablesFolder)
{
    // The file name and one folder are taken off, then a separator is added: "/opt/suite/bin/host"
    // gives "/opt/suite" and so "/opt/suite/". The separator is added even when the parent is
    // already "/", which gives "//".
    const struct { const char *exe; const char *base; } cases[] = {
        {"/opt/suite/bin/host", "/opt/suite/"},
        {"/opt/host", "//"},   // parent is the root: "/" and the separator
        {"/host", "//"},   // a program in the root folder: the root and a second separator
        {"/a/b/c/d", "/a/b/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PublicInternal::basePathOf(QString::fromLatin1(c.exe)), QString::fromLatin1(c.base)) << c.exe;

    TPublicClass tool;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // Each absolutePath call takes off the last name, so two calls lead from the program to the
    // parent of its folder.
    QString expected = QFileInfo(exe).absolutePath();
    expected = QFileInfo(expected).absolutePath();
    if (!expected.endsWith(QLatin1Char('/')))
        expected += QLatin1Char('/');
    EXPECT_EQ(tool.GetFilePath(), expected);
}

// A UDP socket bound to a free loopback port, its receives waiting at most 50 ms.
int loopbackUdpSocket(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed structure leaves the port at 0, so bind lets the system choose one. getsockname
    // then reads the number, which has to be turned from network to host byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    // The limit is in microseconds. It keeps a thread from blocking in its receive for good, so it
    // can look at its stop flag between attempts.
    timeval wait{0, 50000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// A fake SQL Server Browser on loopback, on its own thread, answering every request with
// datagrams in the real SVR_RESP format.
class FakeBrowser final
{
public:
    explicit FakeBrowser(std::vector<QByteArray> answers) : m_answers(std::move(answers))
    {
        // The socket must be open and the port known before the thread starts, since serve uses
        // the socket from its first step.
        m_fd = loopbackUdpSocket(&m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeBrowser()
    {
        // The thread sees the flag after its current receive, at the latest some 50 ms later if
        // nothing arrives. The socket is closed only after the join, so the thread does not use a
        // closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }
    std::vector<QByteArray> requests() const
    {
        // Returns a copy made under the lock, so the caller can look at it while the thread goes
        // on recording.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Builds one answer: the byte 0x05, the text's length in two bytes with the low one first,
    // then the text. A length of 300, or 0x012C, is written as 0x2C 0x01.
    static QByteArray response(const QByteArray &text)
    {
        QByteArray out;
        out.append(char(0x05));
        out.append(char(text.size() & 0xFF));
        out.append(char((text.size() >> 8) & 0xFF));
        return out + text;
    }

private:
    void serve()
    {
        while (!m_stop) {
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
            // Mostly the 50 ms limit running out. Going round again checks the stop flag.
            if (n < 0)
                continue;
            {
                // The request is recorded before any answer is sent, so a test that has received
                // the answers will find it in requests(). The lock is released before the sending
                // starts.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.emplace_back(buffer, static_cast<int>(n));
            }
            for (const QByteArray &answer : m_answers)
                ::sendto(m_fd, answer.constData(), static_cast<size_t>(answer.size()), 0,
                         reinterpret_cast<sockaddr *>(&from), length);
        }
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<QByteArray> m_answers;
    std::atomic<bool> m_stop{false};
    // Mutable so that the const method requests() can lock it.
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_requests;
    std::thread m_thread;
};

TEST(SQLServerList, NamesFromTheBrowsersAnswersInOrder)
{
    // The first answer holds two instances. The second announces 65535 bytes of text but carries
    // only 8, so it must be skipped without stopping the reading. The last repeats a name already
    // seen.
    FakeBrowser browser({FakeBrowser::response("ServerName;DBHOST;InstanceName;SQL2008;IsClustered;No;"
                                               "Version;10.0.1600.22;tcp;1433;;ServerName;DBHOST;InstanceName;"
                                               "MSSQLSERVER;IsClustered;No;Version;10.0;tcp;1434;;"),
                         QByteArray("\x05\xff\xff garbage", 11),
                         FakeBrowser::response("ServerName;OTHER;InstanceName;EXPRESS;IsClustered;No;Version;9.0;;"),
                         FakeBrowser::response("ServerName;DBHOST;InstanceName;SQL2008;IsClustered;No;;")});
    EnvGuard address("SUITE_SQLBROWSER_ADDRESS", "127.0.0.1");
    EnvGuard port("SUITE_SQLBROWSER_PORT", QByteArray::number(browser.port()));
    EnvGuard timeout("SUITE_SQLBROWSER_TIMEOUT_MS", "400");

    TPublicClass tool;
    TStrings list;
    list.Add(QStringLiteral("old"));
    EXPECT_TRUE(tool.SQLServerList(&list, 0xFFFFFFFF, nullptr, nullptr));
    // The default instance MSSQLSERVER is listed by its host alone, the others as host and
    // instance. The repeated DBHOST\\SQL2008 appears once, and the old entry is gone.
    EXPECT_EQ(list.lines(), (QStringList{"DBHOST\\SQL2008", "DBHOST", "OTHER\\EXPRESS"}));
    ASSERT_EQ(browser.requests().size(), 1u);
    EXPECT_EQ(browser.requests()[0], QByteArray(1, '\x02'));   // CLNT_BCAST_EX

    // A named server: CLNT_UCAST_EX to that host.
    EXPECT_TRUE(tool.SQLServerList(&list, 0x4, u"127.0.0.1", nullptr));
    EXPECT_EQ(list.lines().value(0), QStringLiteral("DBHOST\\SQL2008"));
    ASSERT_EQ(browser.requests().size(), 2u);
    EXPECT_EQ(browser.requests()[1], QByteArray(1, '\x03'));

    // A mask without SQL servers lists nothing.
    EXPECT_TRUE(tool.SQLServerList(&list, 0x1, nullptr, nullptr));
    EXPECT_EQ(list.Count(), 0);
    // The count is still two: with a mask that leaves SQL servers out, no request is sent at all.
    EXPECT_EQ(browser.requests().size(), 2u);
}

// A sender on loopback that answers a request with an endless flood of datagrams (40,000
// instances, over and over) until it is stopped or 120 s have passed.
class FloodingBrowser final
{
public:
    FloodingBrowser()
    {
        m_fd = loopbackUdpSocket(&m_port);
        // 100 datagrams of 400 entries give 40,000 different names, from HOST0\\I0 to
        // HOST99\\I399. An entry has at most 74 characters, so a datagram stays below 30,000 bytes
        // and fits the UDP limit of 65,507.
        for (int d = 0; d < 100; ++d) {
            QByteArray text;
            for (int i = 0; i < 400; ++i)
                text += "ServerName;HOST" + QByteArray::number(d) + ";InstanceName;I" + QByteArray::number(i)
                        + ";IsClustered;No;Version;10.0;tcp;1433;;";
            m_datagrams.push_back(FakeBrowser::response(text));
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodingBrowser()
    {
        // Ends both the wait for a request and the flood. The socket is closed only after the
        // thread has been joined.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }
    long sent() const { return m_sent; }
    bool ended() const { return m_ended; }

private:
    void serve()
    {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        char buffer[64];
        // Waits for the first request in steps of 50 ms, so that a test which sends none can still
        // stop the thread. The sender's address is kept as the target of the flood.
        while (!m_stop && ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length) < 0) {
        }
        QElapsedTimer clock;
        clock.start();
        // The index wraps round, so after the hundredth datagram the first is sent again and names
        // begin to repeat.
        for (size_t i = 0; !m_stop && clock.elapsed() < 120000; ++i) {
            const QByteArray &d = m_datagrams[i % m_datagrams.size()];
            if (::sendto(m_fd, d.constData(), static_cast<size_t>(d.size()), 0, reinterpret_cast<sockaddr *>(&from), length) > 0)
                ++m_sent;
        }
        // Set whether the flood was stopped or ran its 120 seconds. A test that reads it while the
        // object is alive has not stopped the thread yet, so true then means that the time ran
        // out.
        m_ended = true;
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<QByteArray> m_datagrams;
    // These three are shared between the test's thread and the sending one without a lock, hence
    // atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

// The time limit holds whatever arrives: under a flood of answers the list is ready while the
// flood still goes on, with the first names of the flood once each, in order of arrival, up to
// the cap.
TEST(SQLServerList, TimeLimitHoldsUnderAFloodOfAnswers)
{
    FloodingBrowser browser;
    EnvGuard address("SUITE_SQLBROWSER_ADDRESS", "127.0.0.1");
    EnvGuard port("SUITE_SQLBROWSER_PORT", QByteArray::number(browser.port()));
    EnvGuard timeout("SUITE_SQLBROWSER_TIMEOUT_MS", "300");
    TPublicClass tool;
    TStrings list;
    EXPECT_TRUE(tool.SQLServerList(&list, 0xFFFFFFFF, nullptr, nullptr));
    // The limit is set to 300 ms and the flood lasts up to 120 seconds. A search that waited for
    // the answers to cease would return only after the flood, with ended() true.
    EXPECT_FALSE(browser.ended()) << "the list came only when the flood had ended";
    EXPECT_GT(browser.sent(), 0);
    const QStringList names = list.lines();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.size(), ServerBrowser::kMaxNames);
    // A set drops repeats, so equal sizes mean that each name is in the list once.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << "repeats in the list";
    // The first entry of the first datagram, which shows that the names were kept in order of
    // arrival.
    EXPECT_EQ(names.front(), QStringLiteral("HOST0\\I0"));
}

TEST(SQLServerList, NoAnswerIsAnEmptyListAndAnUnknownHostAnError)
{
    EnvGuard address("SUITE_SQLBROWSER_ADDRESS", "127.0.0.1");
    EnvGuard port("SUITE_SQLBROWSER_PORT", QByteArray::number(unusedPort()));
    EnvGuard timeout("SUITE_SQLBROWSER_TIMEOUT_MS", "200");
    TPublicClass tool;
    TStrings list;
    list.Add(QStringLiteral("old"));
    // No answer within the time limit is a success with an empty list, not an error. The old entry
    // is removed all the same.
    EXPECT_TRUE(tool.SQLServerList(&list, 0xFFFFFFFF, nullptr, nullptr));
    EXPECT_EQ(list.Count(), 0);
    // The ending .invalid is reserved and does not resolve, so the call fails at the name lookup
    // and not at the time limit.
    EXPECT_FALSE(tool.SQLServerList(&list, 0xFFFFFFFF, u"no-such-host.invalid", nullptr));
    // Replaces the address used when no server is named. If it cannot be resolved, the general
    // search fails just as one for a named host does.
    EnvGuard badAddress("SUITE_SQLBROWSER_ADDRESS", "no-such-host.invalid");
    EXPECT_FALSE(tool.SQLServerList(&list, 0xFFFFFFFF, nullptr, nullptr));
    EXPECT_FALSE(tool.SQLServerList(nullptr, 0xFFFFFFFF, nullptr, nullptr));
}

} // namespace
