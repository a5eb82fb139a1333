// Toolbox core on real SQLite suite databases: permission procedures, operation log,
// station identity, the data-set guard, statement execution and locale formats.
#include "common/ModuleState.h"
#include "common/Public_U.h"
#include "common/SqlText.h"
#include "db/SuiteDb.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/DB.h"
#include "runtime/os/HostName.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/vcl/Forms.h"
#include "support/ChildTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The tests compare prompts character by character, and these two differ in punctuation as well as
// wording: the first has a full-width comma, the second an ASCII comma. Evening them out here
// would break the comparison with the text the guard shows.
const QString kRetryPrompt = QStringLiteral("数据库连接失败或者操作失败，是否重试？");
const QString kReconnectPrompt = QStringLiteral("数据库连接失败或者操作失败,是否重新连接数据源？");

// A second, plain sqlite3 connection to the same file: sets up rows and causes real faults.
class SideConnection final
{
public:
    // Opens the file for reading and writing without SQLITE_OPEN_CREATE, so the database must
    // already exist; SetUp therefore creates the schema before it builds this object. A failed
    // open is recorded as a test failure and does not throw.
    explicit SideConnection(const QString &file)
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << file.toStdString();
        // Both connections work on one file, so a statement here can meet a lock held by the
        // connection under test. SQLite then keeps trying for up to 5000 ms before it reports the
        // database as busy.
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~SideConnection() { sqlite3_close(m_db); }

    // Runs the whole string, which may hold several statements separated by semicolons, as the
    // fixtures do. An error marks the test as failed but lets it go on, and the message text
    // belongs to SQLite, so it is given back with sqlite3_free.
    void exec(const QString &sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << "side statement failed: " << (error ? error : "?") << "\n" << sql.toStdString();
            sqlite3_free(error);
        }
    }

    // First column of each row as text (NULL as "<null>").
    QStringList column(const QString &sql)
    {
        QStringList out;
        sqlite3_stmt *stmt = nullptr;
        // Only the first statement in the text is compiled. If that fails, the test is marked as
        // failed and the caller gets an empty list, the same value as for a query without rows.
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "side query failed: " << sqlite3_errmsg(m_db);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // The type has to be asked before the text is read, because sqlite3_column_text may
            // convert the value and make a later type query meaningless. Marking NULL separately
            // keeps it apart from an empty string.
            if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
                out << QStringLiteral("<null>");
            else
                out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        }
        // An unfinalized statement would keep the connection from closing in the destructor and
        // could hold a read lock against the connection under test.
        sqlite3_finalize(stmt);
        return out;
    }

    // First row of column(). Without a row, QStringList::value gives an empty string, so a missing
    // row and an empty text look the same here, while a NULL reads as "<null>".
    QString value(const QString &sql) { return column(sql).value(0); }

private:
    sqlite3 *m_db = nullptr;
};

// Gives each test a fresh database file with two connections to it: m_conn, which the toolbox
// uses, and m_side, which prepares rows and checks what was really stored. Message boxes are
// answered from the m_answers script and recorded in m_boxes, so a test states in advance which
// boxes it expects.
class ToolboxCore : public ::testing::Test
{
protected:
    // The order matters: the schema creates the file, the side connection adds the test tables,
    // and then m_conn opens and is published through ModuleState together with the toolbox
    // pointer. The code under test reaches its connection and operator through these globals, not
    // through arguments.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("suite.db"));
        SuiteDb::createSchema(m_file);
        m_side = std::make_unique<SideConnection>(m_file);
        // The ids of t_guard run from 1 to 5, so in id order the record number equals the id. In
        // t_other record 2 has id 20, which lets a test tell a record number from an id.
        m_side->exec(QStringLiteral(
            "CREATE TABLE t_guard (id INTEGER PRIMARY KEY, name TEXT);"
            "INSERT INTO t_guard VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e');"
            "CREATE TABLE t_other (id INTEGER PRIMARY KEY, name TEXT);"
            "INSERT INTO t_other VALUES (10,'x'),(20,'y'),(30,'z');"
            "CREATE TABLE t_target (id INTEGER PRIMARY KEY);"
            "INSERT INTO t_target VALUES (100),(200);"));

        m_conn.SetConnectionString(SuiteDb::connectionString(m_file));
        m_conn.Open();
        // The host application goes into the record and a different one is set as the module's
        // own, so a test can see which of the two is asked to terminate.
        TDllInterface record{};
        record.MainADOC = &m_conn;
        record.MainApp = &m_hostApp;
        ModuleState::setHeld(record);
        ModuleState::setApplication(&m_moduleApp);
        // Stands in for the operator. The request is stored first, then m_onBox may change the
        // database while the box is notionally open, and then the next scripted answer is
        // returned. A box without a scripted answer fails the test and gets IDCANCEL, which leads
        // the guard's prompts to an end instead of another attempt.
        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            m_boxes.push_back(request);
            if (m_onBox)
                m_onBox(request);
            if (m_answers.empty()) {
                ADD_FAILURE() << "unexpected box: " << request.text.toStdString();
                return IDCANCEL;
            }
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
        PublicClass = &m_toolbox;
    }

    // The responder captures this fixture, and the globals point at its members, so all of them
    // are cleared before the members are destroyed.
    void TearDown() override
    {
        setMessageBoxResponder({});
        PublicClass = nullptr;
        ModuleState::clearHeld();
        ModuleState::setApplication(nullptr);
        // The counterpart of the check for unexpected boxes: an answer still in the queue means
        // that the code showed fewer boxes than the test scripted.
        EXPECT_TRUE(m_answers.empty()) << "answers left: boxes expected but not shown";
    }

    QStringList boxTexts() const
    {
        QStringList texts;
        for (const MessageBoxRequest &r : m_boxes)
            texts << r.text;
        return texts;
    }

    // Index of a data set in the connection's list, or -1 if it is not attached. The guard's
    // restore list names data sets by this index, so tests compute it after attaching their
    // queries and do not write it as a constant.
    int positionOf(const TDataSet *ds) const
    {
        for (int i = 0; i < m_conn.DataSetCount(); ++i)
            if (m_conn.DataSets(i) == ds)
                return i;
        return -1;
    }

    // Replaces a procedure body (parameters ?1..?n take the arguments in order).
    void setProcedure(const QString &name, const QString &body)
    {
        // Both values go through sqlQuote, so a body may contain its own quoted literals. The
        // two-argument form of arg fills both places in one pass, so a "%1" inside a name or body
        // would not be expanded again.
        m_side->exec(QStringLiteral("INSERT OR REPLACE INTO suite_procedures (name, body) VALUES (%1, %2)")
                         .arg(sqlQuote(name), sqlQuote(body)));
    }

    // Declaration order is also a lifetime rule: members are destroyed in reverse, so the toolbox
    // and both connections are gone before QTemporaryDir removes the folder with the database
    // file.
    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<SideConnection> m_side;
    TApplication m_hostApp;
    TApplication m_moduleApp;
    TADOConnection m_conn;
    TPublicClass m_toolbox;
    std::vector<MessageBoxRequest> m_boxes;
    // Answers are used from the front, one for each box, in the order in which the boxes appear.
    std::deque<int> m_answers;
    // Optional hook run for each box, after it is recorded and before its answer is returned. The
    // guard tests use it to repair a table between a failure and the operator's OK, or to copy the
    // restore list at that moment.
    std::function<void(const MessageBoxRequest &)> m_onBox;
};

// ------------------------------------------------------------------ SQL literal

TEST(SqlText, QuotesAndDoublesSingleQuotes)
{
    EXPECT_EQ(sqlQuote(QString()), QStringLiteral("''"));
    EXPECT_EQ(sqlQuote(QStringLiteral("abc")), QStringLiteral("'abc'"));
    EXPECT_EQ(sqlQuote(QStringLiteral("it's")), QStringLiteral("'it''s'"));
    // Each of the two quotes becomes two, and the enclosing pair adds two more, which gives six in
    // all.
    EXPECT_EQ(sqlQuote(QStringLiteral("''")), QStringLiteral("''''''"));
    // Only the quote is changed. Semicolon and comment dashes stay as they are, because they are
    // plain text once the literal can no longer end early.
    EXPECT_EQ(sqlQuote(QStringLiteral("x'; drop table t; --")), QStringLiteral("'x''; drop table t; --'"));
}

// ------------------------------------------------------------------ permission procedures

class Permissions : public ToolboxCore
{
protected:
    // Adds one operator with rights, user 7, and one with none, user 8. Names, numbers and right
    // names are given embedded quotes on purpose, so that a lookup succeeds only if each argument
    // reaches the database unchanged. The base SetUp must run first because it opens m_side.
    void SetUp() override
    {
        ToolboxCore::SetUp();
        m_side->exec(QStringLiteral(
            "INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name, SYSUser_Flag) VALUES"
            " (7, 'N''07', 'O''Neil', 1), (8, '0008', 'Nobody', 1);"
            "INSERT INTO Tbl_PopedomQueryType VALUES (1, '售票''s查询');"
            "INSERT INTO Tbl_PopedomQueryLevel VALUES (42, 1, 'it''s'), (43, 1, 'plain');"
            "INSERT INTO Tbl_SYSUserPopedomQuery VALUES (7, 42, 'O''Brien''s table', '查询');"
            "INSERT INTO Tbl_TicketType VALUES (3, '成人''票');"
            "INSERT INTO Tbl_TicketOperationPopedom VALUES (7, 3, '售票', 0);"
            "INSERT INTO Tbl_OperationPopedom VALUES (1, '系统''A', 1, '', '查''询');"
            "INSERT INTO Tbl_SYSUserOperationPopedom VALUES (7, 1);"));
        // These go into m_toolbox, the object PublicClass points to, so every permission check in
        // these tests runs as user 7 unless a test changes the pointer or the number.
        m_toolbox.g_SysuserID = 7;
        m_toolbox.g_SysuserNo = UnicodeString(QStringLiteral("N'07"));
    }
};

TEST_F(Permissions, UserQueryPopedomGrantedRefusedAndQuotedArguments)
{
    struct Case
    {
        const char *what;
        QString table, operation, name;
        int number;
        bool expected;
    };
    // A right is named either by its number with an empty name, or by its name with number 0. The
    // last row asks for the table without its quotes: it would be granted only if quotes were
    // dropped on the way.
    const Case cases[] = {
        {"by number, quotes intact, table in any case", QStringLiteral("o'brien's TABLE"),
         QStringLiteral("查询"), QString(), 42, true},
        {"by name with a quote", QStringLiteral("O'Brien's table"), QStringLiteral("查询"),
         QStringLiteral("it's"), 0, true},
        {"other operation", QStringLiteral("O'Brien's table"), QStringLiteral("导出"), QString(), 42, false},
        {"other right", QStringLiteral("O'Brien's table"), QStringLiteral("查询"), QString(), 43, false},
        {"quote lost would match", QStringLiteral("OBriens table"), QStringLiteral("查询"), QString(), 42, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(m_toolbox.UserQueryPopedom(c.table, c.operation, c.name, c.number), c.expected) << c.what;
    // Refusals by this check are silent; telling the operator is left to the caller.
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(Permissions, OperatorComesFromTheModuleToolboxObject)
{
    // The call goes to an object without an operator of its own and is still granted, because the
    // check reads the identity from PublicClass, here still m_toolbox with user 7.
    TPublicClass other;   // its own identity fields stay 0 / empty
    EXPECT_TRUE(other.UserQueryPopedom(QStringLiteral("O'Brien's table"), QStringLiteral("查询"), QString(), 42));
    EXPECT_TRUE(other.TicketNamePopedom(QStringLiteral("售票"), QString(), 0, 3));
    // Now the roles are swapped: m_toolbox still carries user 7, but the registered object has
    // none, so the same rights that were granted above are refused.
    PublicClass = &other;
    EXPECT_FALSE(m_toolbox.UserQueryPopedom(QStringLiteral("O'Brien's table"), QStringLiteral("查询"), QString(), 42));
    EXPECT_FALSE(m_toolbox.TicketNamePopedom(QStringLiteral("售票"), QString(), 0, 3));
    PublicClass = nullptr;   // no toolbox object: an error, answered false
    EXPECT_FALSE(m_toolbox.UserQueryPopedom(QStringLiteral("O'Brien's table"), QStringLiteral("查询"), QString(), 42));
    EXPECT_FALSE(m_toolbox.TicketNamePopedom(QStringLiteral("售票"), QString(), 0, 3));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(Permissions, TicketNamePopedomGrantedAndRefused)
{
    struct Case
    {
        const char *what;
        QString operation, typeName;
        int16_t combined;
        int64_t ticketId;
        bool expected;
    };
    // The ticket type is given by name with id 0, or by id with an empty name. The id 5000000000
    // is larger than a 32-bit integer can hold and goes through the int64_t parameter; it matches
    // no ticket type and is refused.
    const Case cases[] = {
        {"by type name with a quote", QStringLiteral("售票"), QStringLiteral("成人'票"), 0, 0, true},
        {"by ticket id", QStringLiteral("售票"), QString(), 0, 3, true},
        {"other operation", QStringLiteral("退票"), QStringLiteral("成人'票"), 0, 0, false},
        {"combined ticket not allowed", QStringLiteral("售票"), QStringLiteral("成人'票"), 1, 0, false},
        {"unknown 64-bit id", QStringLiteral("售票"), QString(), 0, INT64_C(5000000000), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(m_toolbox.TicketNamePopedom(c.operation, c.typeName, c.combined, c.ticketId), c.expected) << c.what;
    // Only the operator's number changes, while the id stays 7, and the call that was granted by
    // ticket id above is now refused. The lookup therefore depends on the number, compared with
    // its quote.
    m_toolbox.g_SysuserNo = UnicodeString(QStringLiteral("N07"));   // the quote matters
    EXPECT_FALSE(m_toolbox.TicketNamePopedom(QStringLiteral("售票"), QString(), 0, 3));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(Permissions, UserOperationPopedomAnswersAndMessages)
{
    const QString noTicket = QStringLiteral("对不起!你没有权限销售该票,请联系管理员!");
    const QString noRight = QStringLiteral("对不起!你没有操作权限,请联系管理员!");
    struct Case
    {
        const char *what;
        int16_t ticket;
        int32_t user;
        bool ifLogin;
        bool expected;
        QString message;   // empty: no box
    };
    // The procedure's answer decides: 1 grants, -1 shows the ticket message whatever ifLogin says,
    // and 0 shows the general message unless ifLogin is set. Ticket 5 leads to -1 because user 7
    // holds only ticket type 3, and ticket 0 leaves the ticket check out.
    const Case cases[] = {
        {"granted", 0, 7, false, true, QString()},
        {"-1: ticket type not sold by the operator", 5, 7, false, false, noTicket},
        {"-1 with IfLogin still shows", 5, 7, true, false, noTicket},
        {"0: no right", 0, 8, false, false, noRight},
        {"0 with IfLogin: silent", 0, 8, true, false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's lists live across the loop, so the recorded boxes are cleared for each
        // case; otherwise the size check below would count earlier messages.
        m_boxes.clear();
        if (!c.message.isEmpty())
            m_answers.push_back(IDOK);
        EXPECT_EQ(m_toolbox.UserOperationPopedom(1, c.ticket, QStringLiteral("系统'A"), c.user, QString(),
                                                 QStringLiteral("查'询"), c.ifLogin),
                  c.expected);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(m_boxes.empty());
        } else {
            // A fatal check, because the lines after it read the first element, which must not be
            // touched when no box was shown.
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_EQ(m_boxes[0].text, c.message);
            EXPECT_EQ(m_boxes[0].caption, QStringLiteral("信息提示"));
            EXPECT_EQ(m_boxes[0].flags, 0x30);
        }
    }
}

TEST_F(Permissions, UserOperationPopedomOtherFlagsAndArgumentsInOrder)
{
    // Echo procedure: answers 1 only when all six arguments arrive intact and in order.
    setProcedure(QStringLiteral("Prc_UserOperationPopedom"),
                 QStringLiteral("select case when ?1 = 2 and ?2 = -3 and ?3 = 'a''b' and ?4 = 99"
                                " and ?5 = '''' and ?6 = '张''三' then 1 else 5 end as ReturnFlag"));
    // In the procedure body '''' is the SQL literal for a single quote, so the fifth argument must
    // arrive as just that character. The negative ticket number and the distinct values make
    // swapped or altered arguments visible.
    EXPECT_TRUE(m_toolbox.UserOperationPopedom(2, -3, QStringLiteral("a'b"), 99, QStringLiteral("'"),
                                               QStringLiteral("张'三"), false));
    // Only the quote in the sixth argument is missing, which makes the echo procedure answer 5
    // instead of 1.
    EXPECT_FALSE(m_toolbox.UserOperationPopedom(2, -3, QStringLiteral("a'b"), 99, QStringLiteral("'"),
                                                QStringLiteral("张三"), false));   // 5: no message

    // The term multiplied by 0 mentions all six parameters without changing the answer, so the
    // body still takes the usual arguments. It also needs each of them to be non-NULL, since a
    // NULL would turn the whole sum into NULL.
    setProcedure(QStringLiteral("Prc_UserOperationPopedom"),
                 QStringLiteral("select 2 + 0 * length(?1 || ?2 || ?3 || ?4 || ?5 || ?6) as ReturnFlag"));
    EXPECT_FALSE(m_toolbox.UserOperationPopedom(1, 0, QStringLiteral("S"), 7, QString(), QStringLiteral("T"), false));
    // taken as 16-bit: 65537 is 1
    setProcedure(QStringLiteral("Prc_UserOperationPopedom"),
                 QStringLiteral("select 65537 + 0 * length(?1 || ?2 || ?3 || ?4 || ?5 || ?6) as ReturnFlag"));
    EXPECT_TRUE(m_toolbox.UserOperationPopedom(1, 0, QStringLiteral("S"), 7, QString(), QStringLiteral("T"), false));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(Permissions, DatabaseErrorsAnswerFalseWithoutMessage)
{
    // missing procedure
    m_side->exec(QStringLiteral("DELETE FROM suite_procedures"));
    // User 8 has no rights, so an answer of 0 would bring up the no-right message, as in the test
    // above. That no box appears shows that a database error takes a different path from a
    // refusal, although both return false.
    EXPECT_FALSE(m_toolbox.UserOperationPopedom(1, 0, QStringLiteral("系统'A"), 8, QString(), QStringLiteral("查'询"), false));
    EXPECT_FALSE(m_toolbox.UserQueryPopedom(QStringLiteral("O'Brien's table"), QStringLiteral("查询"), QString(), 42));
    EXPECT_FALSE(m_toolbox.TicketNamePopedom(QStringLiteral("售票"), QString(), 0, 3));
    // procedure without the ReturnFlag answer shape still fails quietly
    setProcedure(QStringLiteral("Prc_PopedomQuery"),
                 QStringLiteral("select x from no_such_table where ?1||?2||?3||?4||?5 is null"));
    EXPECT_FALSE(m_toolbox.UserQueryPopedom(QStringLiteral("t"), QStringLiteral("查询"), QString(), 42));
    // closed connection
    m_conn.Close();
    EXPECT_FALSE(m_toolbox.UserOperationPopedom(1, 0, QStringLiteral("系统'A"), 7, QString(), QStringLiteral("查'询"), false));
    EXPECT_TRUE(m_boxes.empty());
    // Query objects attach themselves to the connection, so a count of 0 proves that the failing
    // paths released theirs too.
    EXPECT_EQ(m_conn.DataSetCount(), 0);   // every query object released
}

TEST_F(Permissions, GetPopQueryNo)
{
    // The right is found by its own name together with the name of its type. Both must match, and
    // 0 stands for not found.
    EXPECT_EQ(m_toolbox.GetPopQueryNo(QStringLiteral("it's"), QStringLiteral("售票's查询")), 42);
    EXPECT_EQ(m_toolbox.GetPopQueryNo(QStringLiteral("plain"), QStringLiteral("售票's查询")), 43);
    EXPECT_EQ(m_toolbox.GetPopQueryNo(QStringLiteral("its"), QStringLiteral("售票's查询")), 0);
    EXPECT_EQ(m_toolbox.GetPopQueryNo(QStringLiteral("plain"), QStringLiteral("other")), 0);
    // The new number is beyond 32 bits: cut to that width it would read back as 1705032704, so the
    // next check passes only with a 64-bit path from column to result.
    m_side->exec(QStringLiteral("UPDATE Tbl_PopedomQueryLevel SET PopQuery_NO = 6000000000 WHERE PopQuery_NO = 43"));
    EXPECT_EQ(m_toolbox.GetPopQueryNo(QStringLiteral("plain"), QStringLiteral("售票's查询")), INT64_C(6000000000));

    m_side->exec(QStringLiteral("DROP TABLE Tbl_PopedomQueryLevel"));
    // Unlike the permission checks, this lookup lets the database error through to the caller. The
    // count after it shows that the query object is released while the exception unwinds.
    EXPECT_THROW(m_toolbox.GetPopQueryNo(QStringLiteral("it's"), QStringLiteral("售票's查询")), EDatabaseError);
    EXPECT_EQ(m_conn.DataSetCount(), 0);
}

// ------------------------------------------------------------------ operation log

TEST_F(ToolboxCore, InsertOperationLogStoresQuotedTextsAndIdentity)
{
    m_toolbox.g_SysuserID = 17;
    m_toolbox.g_TerminalID = 29;
    m_toolbox.g_ComputerIp = AnsiString(QStringLiteral("192.168.1.20"));
    m_toolbox.g_ComputerName = UnicodeString(QStringLiteral("站点'A"));
    m_toolbox.InsertOperationLog(QStringLiteral("登录'类型"), QStringLiteral("it's '' quoted; --"));
    // The columns are joined with ||, and one NULL would make the whole result NULL. The
    // comparison therefore also proves that each of the six columns was filled.
    const QString row = m_side->value(QStringLiteral(
        "SELECT SYSUser_ID || '|' || Terminal_ID || '|' || OperationLog_Type || '|' || OperationLog_Content"
        " || '|' || OperationLog_ComputerIP || '|' || OperationLog_ComputerName FROM Tbl_OperationLog"));
    EXPECT_EQ(row, QStringLiteral("17|29|登录'类型|it's '' quoted; --|192.168.1.20|站点'A"));
    EXPECT_EQ(m_conn.DataSetCount(), 0);
}

TEST_F(ToolboxCore, InsertOperationLogWithIdentityNeverSet)
{
    // No identity field has been assigned, and the row must still be written. SQLite's quote()
    // shows an empty text as '' and a NULL as NULL, which a plain read through value() would not
    // show inside a joined string.
    m_toolbox.InsertOperationLog(QStringLiteral("T"), QStringLiteral("C"));
    EXPECT_EQ(m_side->value(QStringLiteral(
                  "SELECT SYSUser_ID || '|' || Terminal_ID || '|' || quote(OperationLog_ComputerIP) || '|'"
                  " || quote(OperationLog_ComputerName) FROM Tbl_OperationLog")),
              QStringLiteral("0|0|''|''"));
}

TEST_F(ToolboxCore, InsertOperationLogTakesTheDatabaseTime)
{
    // getdate() is not one of SQLite's built-in functions, so the time is read through m_conn and
    // not through the plain side connection. Each call uses a query of its own that is released on
    // return.
    auto serverNow = [this] {
        TADOQuery q;
        q.SetConnection(&m_conn);
        q.SQL() << QStringLiteral("select getdate() as t");
        q.Open();
        return q.FieldByName(QStringLiteral("t"))->AsDateTime();
    };
    const QDateTime before = serverNow();
    m_toolbox.InsertOperationLog(QStringLiteral("T"), QStringLiteral("C"));
    const QDateTime after = serverNow();

    TADOQuery q;
    q.SetConnection(&m_conn);
    q.SQL() << QStringLiteral("select OperationLog_Time from Tbl_OperationLog");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    const QDateTime stored = q.FieldByName(QStringLiteral("OperationLog_Time"))->AsDateTime();
    ASSERT_TRUE(stored.isValid());
    // second precision on either side is enough: the row's time lies between two server reads
    EXPECT_GE(stored.toSecsSinceEpoch(), before.toSecsSinceEpoch());
    // Whole seconds are compared because the stored time may have lost its fraction: read before
    // at 12:00:00.700 and stored as 12:00:00, the row would seem too early by 700 ms, yet in
    // seconds both are equal.
    EXPECT_LE(stored.toSecsSinceEpoch(), after.toSecsSinceEpoch());
}

TEST_F(ToolboxCore, InsertOperationLogErrorsReachTheCaller)
{
    // Two different failures are tried, a missing table on an open connection and then a closed
    // connection. Both must surface as EDatabaseError without a message box, so the caller decides
    // what a lost log entry means.
    m_side->exec(QStringLiteral("DROP TABLE Tbl_OperationLog"));
    EXPECT_THROW(m_toolbox.InsertOperationLog(QStringLiteral("T"), QStringLiteral("C")), EDatabaseError);
    EXPECT_EQ(m_conn.DataSetCount(), 0);
    m_conn.Close();
    EXPECT_THROW(m_toolbox.InsertOperationLog(QStringLiteral("T"), QStringLiteral("C")), EDatabaseError);
    EXPECT_TRUE(m_boxes.empty());
}

// ------------------------------------------------------------------ date and names

TEST_F(ToolboxCore, GetDateReadsTheServerClock)
{
    TADOQuery q;
    q.SetConnection(&m_conn);
    q.SQL() << QStringLiteral("select getdate() as t");
    q.Open();
    const QDateTime server = q.FieldByName(QStringLiteral("t"))->AsDateTime();
    const QDateTime value = m_toolbox.GetDate();
    ASSERT_TRUE(value.isValid());
    // The server clock is read first and GetDate afterwards, so the two may fall on different
    // seconds. The tolerance of 2 absorbs that, and qAbs accepts a difference in either direction.
    EXPECT_LE(qAbs(server.secsTo(value)), 2);
}

TEST_F(ToolboxCore, GetDateFallsBackToLocalTime)
{
    // The result must lie between two local readings taken right before and after the call. The
    // bounds are inclusive because all three can fall within the same millisecond.
    const auto checkLocal = [this](const char *what) {
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime value = m_toolbox.GetDate();
        const QDateTime after = QDateTime::currentDateTime();
        EXPECT_TRUE(before <= value && value <= after) << what;
    };
    m_conn.Close();
    checkLocal("closed connection");

    // a file that is not a database
    const QString junk = m_dir.filePath(QStringLiteral("junk.db"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A full block of the letter x lacks the SQLite file header, so SQLite rejects the content
    // when it first reads it.
    f.write(QByteArray(4096, 'x'));
    f.close();
    TADOConnection broken;
    broken.SetConnectionString(SuiteDb::connectionString(junk));
    // SQLite may open a file without reading it, so the bad content can show up here or only at
    // the first statement. Both are accepted, since the test is about what GetDate does
    // afterwards.
    try {
        broken.Open();
    } catch (const EDatabaseError &) {
    }
    // Works on a copy of the held record, so the host application stays in place and only the
    // connection is exchanged.
    TDllInterface record = ModuleState::held();
    record.MainADOC = &broken;
    ModuleState::setHeld(record);
    checkLocal("broken connection");

    // Besides being the third case, this removes the pointer to the local connection from the
    // global record before that connection goes out of scope.
    record.MainADOC = nullptr;
    ModuleState::setHeld(record);
    checkLocal("no connection");
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(ToolboxCore, GetSysUserName)
{
    m_side->exec(QStringLiteral("INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name) VALUES"
                                " (7, '0007', 'O''Neil 张三'), (-2, 'neg', 'Minus')"));
    // The quote and the Chinese characters must come back unchanged, and a negative id is looked
    // up like any other.
    EXPECT_EQ(m_toolbox.GetSysUserName(7), QStringLiteral("O'Neil 张三"));
    EXPECT_EQ(m_toolbox.GetSysUserName(-2), QStringLiteral("Minus"));
    EXPECT_EQ(m_toolbox.GetSysUserName(8), QString());
    m_conn.Close();
    // A closed connection gives the same empty name as an unknown id, so callers cannot tell the
    // two apart from the result.
    EXPECT_EQ(m_toolbox.GetSysUserName(7), QString());
    EXPECT_EQ(m_conn.DataSetCount(), 0);
    EXPECT_TRUE(m_boxes.empty());
}

// ------------------------------------------------------------------ station identity

TEST(HostNameTest, ComputerNameIsTheHostNamesFirstLabelCut)
{
    char buffer[HOST_NAME_MAX + 1] = {};
    // The size passed is one less than the buffer, which is zero-filled. The last byte thus stays
    // zero and ends the string even if gethostname cuts a long name without terminating it.
    ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(HostName::hostName(), QString::fromLocal8Bit(buffer));
    // The name ends at the first dot and then at 15 characters.
    // "averyveryverylongstationname.example.org" loses its domain and is cut to "averyveryverylo",
    // the name of exactly 15 characters stays whole, and a leading dot leaves nothing.
    const struct { const char *host, *computer; } cases[] = {
        {"ip-10-0-0-12.ec2.internal", "ip-10-0-0-12"}, {"station-07", "station-07"},
        {"averyveryverylongstationname.example.org", "averyveryverylo"}, {"exactly15chars0", "exactly15chars0"},
        {"", ""}, {".leading", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HostName::computerNameOf(QString::fromLatin1(c.host)), QString::fromLatin1(c.computer)) << c.host;
}

TEST(HostNameTest, ResolvesIPv4)
{
    EXPECT_EQ(HostName::firstIPv4(QStringLiteral("127.0.0.1")), std::optional<QString>(QStringLiteral("127.0.0.1")));
    // On many systems localhost also has an IPv6 address, so this checks that the IPv4 one is
    // picked. The empty name below must give no value at all, which is different from an empty
    // address.
    EXPECT_EQ(HostName::firstIPv4(QStringLiteral("localhost")), std::optional<QString>(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(HostName::firstIPv4(QString()), std::nullopt);
}

TEST(GetComputerNameTest, RealLookup)
{
    TPublicClass toolbox;
    AnsiString name;
    // A recognisable start value, because the address is an in-out argument: it is replaced when
    // the host name resolves and left alone when it does not. The expectation below covers both,
    // so the test works on machines with and without a resolvable name.
    AnsiString ip = AnsiString(QStringLiteral("keep"));
    toolbox.GetComputerName(name, ip);
    EXPECT_EQ(name.toQString(), HostName::computerNameOf(HostName::hostName()));
    const std::optional<QString> expected = HostName::firstIPv4(HostName::hostName());
    EXPECT_EQ(ip.toQString(), expected.value_or(QStringLiteral("keep")));
    EXPECT_TRUE(toolbox.g_ComputerName.isEmpty());   // stores nothing itself
    EXPECT_TRUE(toolbox.g_ComputerIp.isEmpty());
}

TEST(GetComputerNameTest, UnresolvableNameKeepsTheAddress)
{
    QStringList asked;
    std::optional<QString> answer;
    HostName::setResolver([&](const QString &n) {
        asked << n;
        return answer;
    });
    TPublicClass toolbox;
    AnsiString name;
    AnsiString ip = AnsiString(QStringLiteral("10.9.8.7"));
    toolbox.GetComputerName(name, ip);
    EXPECT_EQ(name.toQString(), HostName::computerNameOf(HostName::hostName()));
    EXPECT_FALSE(name.isEmpty());
    EXPECT_EQ(ip.toQString(), QStringLiteral("10.9.8.7"));
    // Exactly one lookup, and for the full host name, although the computer name returned is only
    // its shortened first label.
    EXPECT_EQ(asked, QStringList{HostName::hostName()});

    answer = QStringLiteral("172.16.0.5");
    toolbox.GetComputerName(name, ip);
    EXPECT_EQ(ip.toQString(), QStringLiteral("172.16.0.5"));
    // The resolver is process-wide and the lambda refers to locals of this test, so it is
    // uninstalled before they go out of scope.
    HostName::setResolver({});
}

// Run by FullHostNameIsResolvedAndItsFirstLabelNamesTheStation under the host name it gives.
TEST(GetComputerNameTest, DISABLED_UnderTheHostNameGiven)
{
    TPublicClass toolbox;
    AnsiString name;
    // This text has to agree with the address that the parent test expects for the name that does
    // not resolve. The DISABLED_ prefix keeps the test out of a normal run, where the environment
    // variables it compares with are not set.
    AnsiString ip = AnsiString(QStringLiteral("unchanged"));
    toolbox.GetComputerName(name, ip);
    EXPECT_EQ(name.toQString(), qEnvironmentVariable("SUITE_CHILD_COMPUTERNAME"));
    EXPECT_EQ(ip.toQString(), qEnvironmentVariable("SUITE_CHILD_ADDRESS"));
}

// The station's identity on a machine whose host name is a domain name: the computer name is
// the host name's first label cut to 15 characters, the address comes from resolving the full
// host name. Each case runs in a child with a host name and an /etc/hosts of its own (private
// UTS and mount namespaces), so the real name service answers.
TEST(GetComputerNameTest, FullHostNameIsResolvedAndItsFirstLabelNamesTheStation)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a child its own host name and /etc/hosts (unshare -m -u) needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    {
        // The inner block closes the file, and so writes out its buffer, before a child mounts it
        // over /etc/hosts.
        QFile file(hosts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.1 localhost\n"
                   "10.0.0.12 ip-10-0-0-12.ec2.internal\n"
                   "10.0.0.13 averyveryverylongstationname.example.org\n"
                   "10.0.0.14 station-07\n");
    }
    // The first three names have an entry in the hosts file written above. The last is missing
    // there and uses the reserved .invalid domain, so its lookup fails, the address stays as it
    // was, and the computer name is still derived.
    const struct
    {
        const char *hostName;
        const char *computerName;
        const char *address;
    } cases[] = {
        {"ip-10-0-0-12.ec2.internal", "ip-10-0-0-12", "10.0.0.12"},
        {"averyveryverylongstationname.example.org", "averyveryverylo", "10.0.0.13"},
        {"station-07", "station-07", "10.0.0.14"},
        {"no-such-station.invalid", "no-such-station", "unchanged"},   // does not resolve
    };
    // Prefix for the child's command line. The final "sh" becomes $0 of the inline script, so "$@"
    // is exactly the test command that follows. The steps are joined with &&, so the test does not
    // start under a wrong name or hosts file, and exec makes its exit code that of the child.
    const QStringList wrapper{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("-u"), QStringLiteral("--"),
                              QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("mount --bind \"$SUITE_CHILD_HOSTS\" /etc/hosts && "
                                             "hostname \"$SUITE_CHILD_HOSTNAME\" && exec \"$@\""),
                              QStringLiteral("sh")};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hostName);
        const ChildTestResult child = runChildTest(
            QStringLiteral("GetComputerNameTest.DISABLED_UnderTheHostNameGiven"), wrapper,
            {QStringLiteral("SUITE_CHILD_HOSTS=") + hosts,
             QStringLiteral("SUITE_CHILD_HOSTNAME=") + QString::fromLatin1(c.hostName),
             QStringLiteral("SUITE_CHILD_COMPUTERNAME=") + QString::fromLatin1(c.computerName),
             QStringLiteral("SUITE_CHILD_ADDRESS=") + QString::fromLatin1(c.address)});
        // Root alone is not enough in some containers, where creating namespaces or mounting is
        // denied. The tools' own error texts are the sign of that, and the test is then skipped
        // instead of reported as failed.
        if (child.output.contains(QLatin1String("unshare failed")) || child.output.contains(QLatin1String("mount:")))
            GTEST_SKIP() << "no private namespaces here: " << child.output.toStdString();
        EXPECT_TRUE(child.finished && child.exitCode == 0) << child.output.toStdString();
    }
}

// ------------------------------------------------------------------ data-set guard

class Guard : public ToolboxCore
{
protected:
    // Creates a query attached to m_conn but not opened, since many tests want the guard to open
    // it. The caller owns it, so it detaches when the test ends, before the fixture's connection
    // goes away.
    std::unique_ptr<TADOQuery> query(const QString &name, const QString &sql)
    {
        auto q = std::make_unique<TADOQuery>();
        q->setObjectName(name);
        q->SetConnection(&m_conn);
        q->SQL() << sql;
        return q;
    }

    // Calls `repair` at the n-th disconnection of the connection.
    void repairAtDisconnect(int n, std::function<void()> repair)
    {
        // The count lives inside the lambda, which is why it is mutable. With m_conn as context
        // the handler stays for the rest of the test; tests that loop over cases use a local
        // QObject instead, so each round starts with a fresh count.
        QObject::connect(&m_conn, &TADOConnection::connectedChanged, &m_conn,
                         [this, n, repair, count = 0](bool connected) mutable {
                             if (!connected && ++count == n)
                                 repair();
                         });
    }

    // True when the restore list is in the state a successful run leaves behind: a single entry
    // that starts with -1, which is no data-set index. Before the first run the list is empty, and
    // that does not count as the marker.
    bool atMarker() const
    {
        const auto &list = m_toolbox.Activity_ADODataSet_Test;
        return list.size() == 1 && !list[0].empty() && list[0][0] == -1;
    }
};

TEST_F(Guard, SuccessCutsTheRestoreListAndUnknownNamesDoNothing)
{
    auto q = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
    EXPECT_TRUE(m_toolbox.Activity_ADODataSet_Test.empty());
    // Operation names are compared with their case. An unknown name runs nothing but still counts
    // as success, so it returns true and sets the marker like a real operation.
    EXPECT_TRUE(m_toolbox.DataSetTest(q.get(), QStringLiteral("open")));   // lower case: nothing
    EXPECT_FALSE(q->Active());
    EXPECT_TRUE(atMarker());
    EXPECT_TRUE(m_toolbox.DataSetTest(q.get(), QStringLiteral("OPEN")));
    EXPECT_FALSE(q->Active());
    EXPECT_TRUE(m_toolbox.DataSetTest(q.get(), QStringLiteral("Open")));
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(q->RecordCount(), 5);

    auto upd = query(QStringLiteral("qry_u"), QStringLiteral("update t_guard set name = 'it''s' where id = 2"));
    EXPECT_TRUE(m_toolbox.DataSetTest(upd.get(), QStringLiteral("Update")));
    EXPECT_EQ(m_side->value(QStringLiteral("select name from t_guard where id = 2")), QStringLiteral("it's"));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(Guard, EditPostDeleteOnTheCurrentRecord)
{
    auto q = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
    q->Open();
    // Opening stands on the first record, so this moves to id 2, the record that all three
    // operations below work on.
    q->MoveBy(1);
    EXPECT_TRUE(m_toolbox.DataSetTest(q.get(), QStringLiteral("Edit")));
    EXPECT_EQ(q->State(), TDataSetState::dsEdit);
    q->FieldByName(QStringLiteral("name"))->SetValue(QStringLiteral("B'"));
    EXPECT_TRUE(m_toolbox.DataSetTest(q.get(), QStringLiteral("Post")));
    // Reading through the side connection shows that the change has reached the file and is not
    // just held in the data set. The Delete after it removes the same record, as Post does not
    // move.
    EXPECT_EQ(m_side->value(QStringLiteral("select name from t_guard where id = 2")), QStringLiteral("B'"));
    EXPECT_TRUE(m_toolbox.DataSetTest(q.get(), QStringLiteral("Delete")));
    EXPECT_EQ(m_side->column(QStringLiteral("select id from t_guard order by id")),
              (QStringList{"1", "3", "4", "5"}));
    EXPECT_TRUE(m_boxes.empty());
}

// The operation itself fails once (a trigger refuses the delete); the automatic retry
// reconnects, the restore step reopens the data set at its record and the delete goes through.
TEST_F(Guard, DeleteFailingOnceSucceedsOnTheAutomaticRetryWithoutPrompt)
{
    auto q = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
    q->Open();
    // Seeds the restore list as an earlier failure would have left it. An entry is the data set's
    // index followed by the number of records to move from the first one, so 2 means record 3, the
    // id missing from the expected rows below.
    m_toolbox.Activity_ADODataSet_Test = {{positionOf(q.get()), 2}};
    m_side->exec(QStringLiteral("CREATE TRIGGER t_guard_refuse BEFORE DELETE ON t_guard"
                                " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // 1st disconnection: the restore step; 2nd: the automatic retry
    repairAtDisconnect(2, [this] { m_side->exec(QStringLiteral("DROP TRIGGER t_guard_refuse")); });

    EXPECT_TRUE(m_toolbox.DataSetTest(q.get(), QStringLiteral("Delete")));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(m_side->column(QStringLiteral("select id from t_guard order by id")),
              (QStringList{"1", "2", "4", "5"}));
    EXPECT_TRUE(atMarker());
}

// The restore step fails once (the table is briefly gone); it is repaired while the guard
// reconnects for its automatic retry.
TEST_F(Guard, FailingOnceThenRetriedAutomatically)
{
    struct Case
    {
        const char *type;
        bool expected;
        bool prompt;
    };
    // Delete removes record 2 and stands on the next one, still RecNo 2.
    const Case cases[] = {
        {"Delete", true, false},
        {"Open", true, false},
        {"Edit", false, true},   // retried fine, still asks; OK then runs it once more
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        m_boxes.clear();
        auto q = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
        m_toolbox.Activity_ADODataSet_Test = {{positionOf(q.get()), 1}};
        // With the table renamed away, reopening the data set for the restore list fails, so the
        // trouble starts before the requested operation is reached.
        m_side->exec(QStringLiteral("ALTER TABLE t_guard RENAME TO t_guard_away"));
        // Context for the handler below. It dies at the end of each round and takes the connection
        // with it, so a handler never outlives the counter it refers to.
        QObject context;
        int disconnects = 0;
        QObject::connect(&m_conn, &TADOConnection::connectedChanged, &context, [&](bool connected) {
            if (!connected && ++disconnects == 2)
                m_side->exec(QStringLiteral("ALTER TABLE t_guard_away RENAME TO t_guard"));
        });
        if (c.prompt)
            m_answers.push_back(IDOK);

        // For Edit the expected result is false although the record does end up in edit state, so
        // here false says that the operator was asked, not that nothing was done.
        EXPECT_EQ(m_toolbox.DataSetTest(q.get(), QString::fromLatin1(c.type)), c.expected);
        if (c.prompt) {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_EQ(m_boxes[0].text, kRetryPrompt);
            EXPECT_EQ(m_boxes[0].caption, QStringLiteral("数据库连接"));
            EXPECT_EQ(m_boxes[0].flags, 0x21);
            EXPECT_EQ(q->State(), TDataSetState::dsEdit);
        } else {
            EXPECT_TRUE(m_boxes.empty());
        }
        EXPECT_TRUE(q->Active());
        // the automatic retry restored the record, and OK records it where the retry left it
        EXPECT_EQ(q->RecNo(), 2);
        EXPECT_TRUE(atMarker());
        if (QString::fromLatin1(c.type) == QLatin1String("Delete")) {
            EXPECT_EQ(m_side->column(QStringLiteral("select id from t_guard where id = 2")), QStringList());
        }
        q->Close();
    }
}

// OK on the first prompt records the data sets that were open when the operation failed and
// reopens them, at their records, after a real reconnection.
TEST_F(Guard, OkRestoresOpenDataSetsAtTheirPositions)
{
    auto a = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
    // Attached to the same connection but never opened; it must still be closed after the restore,
    // while the two open ones come back.
    auto idle = query(QStringLiteral("qry_idle"), QStringLiteral("select * from t_guard"));
    auto b = query(QStringLiteral("qry_b"), QStringLiteral("select * from t_other order by id"));
    auto target = query(QStringLiteral("qry_target"), QStringLiteral("select * from t_target order by id"));
    a->Open();
    a->MoveBy(2);   // RecNo 3
    b->Open();
    b->MoveBy(1);   // RecNo 2
    m_side->exec(QStringLiteral("ALTER TABLE t_target RENAME TO t_target_away"));
    m_answers = {IDOK};
    // The table returns while the prompt is on screen. The first run and its automatic retry have
    // failed by then, and the run started by OK is the first that can succeed.
    m_onBox = [this](const MessageBoxRequest &) {
        m_side->exec(QStringLiteral("ALTER TABLE t_target_away RENAME TO t_target"));
    };

    EXPECT_TRUE(m_toolbox.DataSetTest(target.get(), QStringLiteral("Open")));
    EXPECT_EQ(boxTexts(), QStringList{kRetryPrompt});
    ASSERT_TRUE(a->Active());
    ASSERT_TRUE(b->Active());
    EXPECT_TRUE(target->Active());
    EXPECT_FALSE(idle->Active());
    // Record numbers and ids are both checked: A was moved by 2 from its first record and returns
    // to record 3, B was moved by 1 and returns to record 2 with id 20. The target is newly opened
    // and stands on its first record.
    EXPECT_EQ(a->RecNo(), 3);
    EXPECT_EQ(a->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
    EXPECT_EQ(b->RecNo(), 2);
    EXPECT_EQ(b->FieldByName(QStringLiteral("id"))->AsInteger(), 20);
    EXPECT_EQ(target->RecNo(), 1);
    EXPECT_TRUE(atMarker());
}

// Restore list {{B, 1}, {A, 2}}: B's table is briefly gone, so the restore step fails; the
// automatic retry restores both and the operation goes through, yet these operations still ask.
// OK records the data sets as they were before anything of the guard closed them, that is as
// the retry restored them: A on record 3 and B on record 2, also after the run that OK starts.
TEST_F(Guard, OkAfterARetriedRestoreKeepsTheRestoredRecords)
{
    const char *const types[] = {"Edit", "Post", "Update", "ExecSQL"};
    for (const char *type : types) {
        SCOPED_TRACE(type);
        m_boxes.clear();
        auto a = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
        auto b = query(QStringLiteral("qry_b"), QStringLiteral("select * from t_other order by id"));
        // The query that Update and ExecSQL run. An OK records an inactive ExecSQL query too, and
        // the next run opens it, so for ExecSQL it is one that also opens.
        const bool onB = QByteArray(type) == "Edit" || QByteArray(type) == "Post";
        // The update sets each id to itself, so it can run once or several times without changing
        // data that the checks rely on.
        auto u = query(QStringLiteral("qry_u"), QByteArray(type) == "ExecSQL"
                                                    ? QStringLiteral("select * from t_target")
                                                    : QStringLiteral("update t_target set id = id"));
        // The offsets count from the first record: 1 puts B on record 2 and 2 puts A on record 3.
        // B comes first, so the restore fails on its missing table before it gets to A.
        m_toolbox.Activity_ADODataSet_Test = {{positionOf(b.get()), 1}, {positionOf(a.get()), 2}};
        m_side->exec(QStringLiteral("ALTER TABLE t_other RENAME TO t_other_away"));
        QObject context;
        int disconnects = 0;
        QObject::connect(&m_conn, &TADOConnection::connectedChanged, &context, [&](bool connected) {
            if (!connected && ++disconnects == 2)   // 1st: the restore step; 2nd: the automatic retry
                m_side->exec(QStringLiteral("ALTER TABLE t_other_away RENAME TO t_other"));
        });
        m_answers = {IDOK};

        EXPECT_FALSE(m_toolbox.DataSetTest(onB ? b.get() : u.get(), QString::fromLatin1(type)));
        EXPECT_EQ(boxTexts(), QStringList{kRetryPrompt});
        ASSERT_TRUE(a->Active());
        ASSERT_TRUE(b->Active());
        EXPECT_EQ(a->RecNo(), 3);
        EXPECT_EQ(b->RecNo(), 2);
        EXPECT_EQ(b->FieldByName(QStringLiteral("id"))->AsInteger(), 20);
        EXPECT_TRUE(atMarker());
        // Edit leaves B with a change in progress, which is dropped here so that the next round
        // does not begin with a pending edit.
        if (b->State() == TDataSetState::dsEdit)
            b->Cancel();
    }
}

TEST_F(Guard, RecordingRulesForInactiveDataSets)
{
    // Update: the failing (inactive) query itself is not recorded; the open one is.
    auto a = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
    auto upd = query(QStringLiteral("qry_u"), QStringLiteral("update t_target set id = id"));
    a->Open();
    a->MoveBy(3);
    m_side->exec(QStringLiteral("ALTER TABLE t_target RENAME TO t_target_away"));
    std::vector<std::vector<int32_t>> recorded;
    // OK records the open data sets and starts another run, which fails again because the table
    // stays away; the two cancels then end the call.
    m_answers = {IDOK, IDCANCEL, IDCANCEL};
    int boxes = 0;
    // The list is copied at the second box, the first moment when the recording made by the first
    // OK can be seen from outside.
    m_onBox = [&](const MessageBoxRequest &) {
        if (++boxes == 2)
            recorded = m_toolbox.Activity_ADODataSet_Test;
    };
    EXPECT_FALSE(m_toolbox.DataSetTest(upd.get(), QStringLiteral("Update")));
    EXPECT_EQ(boxTexts(), (QStringList{kRetryPrompt, kRetryPrompt, kReconnectPrompt}));
    // A was moved by 3 and stands on record 4, which is stored as offset 3. The inactive update
    // query has no entry, so the list has exactly one.
    EXPECT_EQ(recorded, (std::vector<std::vector<int32_t>>{{positionOf(a.get()), 3}}));
    EXPECT_TRUE(m_hostApp.Terminated());
}

TEST_F(Guard, CancelTwiceAsksTheHostApplicationToTerminate)
{
    auto q = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
    q->Open();
    // Leaves an unsaved change in the data set, so the test can show that giving up discards it.
    q->Edit();
    q->FieldByName(QStringLiteral("name"))->SetValue(QStringLiteral("changed"));
    m_side->exec(QStringLiteral("ALTER TABLE t_guard RENAME TO t_guard_away"));
    QSignalSpy hostSpy(&m_hostApp, &TApplication::terminateRequested);
    QSignalSpy moduleSpy(&m_moduleApp, &TApplication::terminateRequested);
    // The first Cancel turns down the retry and brings up the reconnect prompt; the second turns
    // that down as well and ends in the request to terminate.
    m_answers = {IDCANCEL, IDCANCEL};

    EXPECT_FALSE(m_toolbox.DataSetTest(q.get(), QStringLiteral("Post")));
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[0].text, kRetryPrompt);
    EXPECT_EQ(m_boxes[1].text, kReconnectPrompt);
    for (const MessageBoxRequest &r : m_boxes) {
        EXPECT_EQ(r.caption, QStringLiteral("数据库连接"));
        EXPECT_EQ(r.flags, 0x21);
    }
    EXPECT_NE(q->State(), TDataSetState::dsEdit);
    // The request must come exactly once and from the host's application object. The module's own
    // application stays untouched.
    EXPECT_EQ(hostSpy.count(), 1);
    EXPECT_EQ(moduleSpy.count(), 0);
    EXPECT_TRUE(m_hostApp.Terminated());
    // The table needs its name back before it can be read. Its first row still has the old value,
    // so the refused Post wrote nothing.
    m_side->exec(QStringLiteral("ALTER TABLE t_guard_away RENAME TO t_guard"));
    EXPECT_EQ(m_side->value(QStringLiteral("select name from t_guard where id = 1")), QStringLiteral("a"));
}

TEST_F(Guard, CancelThenOkReconnectsAndRunsAgain)
{
    auto q = query(QStringLiteral("qry_a"), QStringLiteral("select * from t_guard order by id"));
    m_side->exec(QStringLiteral("ALTER TABLE t_guard RENAME TO t_guard_away"));
    m_answers = {IDCANCEL, IDOK};
    // The repair waits for the second prompt, so success proves that OK there reconnects and runs
    // the operation again, even after the retry was cancelled.
    m_onBox = [this](const MessageBoxRequest &r) {
        if (r.text == kReconnectPrompt)
            m_side->exec(QStringLiteral("ALTER TABLE t_guard_away RENAME TO t_guard"));
    };
    EXPECT_TRUE(m_toolbox.DataSetTest(q.get(), QStringLiteral("Open")));
    EXPECT_EQ(boxTexts(), (QStringList{kRetryPrompt, kReconnectPrompt}));
    EXPECT_TRUE(q->Active());
    EXPECT_FALSE(m_hostApp.Terminated());
}

// An operation that keeps failing goes to the operator each time instead of retrying on its
// own without end; every OK is one more full attempt.
TEST_F(Guard, KeepsFailingEndsAtThePrompts)
{
    auto q = query(QStringLiteral("qry_gone"), QStringLiteral("select * from no_such_table"));
    int disconnects = 0;
    QObject::connect(&m_conn, &TADOConnection::connectedChanged, &m_conn, [&](bool c) {
        if (!c)
            ++disconnects;
    });
    // Two OKs give two further attempts, so the retry prompt appears three times before the
    // cancels lead to the reconnect prompt and the end.
    m_answers = {IDOK, IDOK, IDCANCEL, IDCANCEL};
    EXPECT_FALSE(m_toolbox.DataSetTest(q.get(), QStringLiteral("Open")));
    EXPECT_EQ(boxTexts(), (QStringList{kRetryPrompt, kRetryPrompt, kRetryPrompt, kReconnectPrompt}));
    EXPECT_TRUE(m_hostApp.Terminated());
    // the failed open was recorded on the first OK: restore, automatic retry per attempt
    EXPECT_LE(disconnects, 8);
    // Giving up does not reset the restore list to the marker; only a successful run does that in
    // these tests.
    EXPECT_FALSE(atMarker());

    // without a connection at all the same path ends at the prompts
    TADOQuery lonely;
    // The earlier four answers have been used up, so the second part scripts its own. The query
    // has no connection, and two cancels must still end the call.
    m_answers = {IDCANCEL, IDCANCEL};
    m_boxes.clear();
    EXPECT_FALSE(m_toolbox.DataSetTest(&lonely, QStringLiteral("ExecSQL")));
    EXPECT_EQ(boxTexts(), (QStringList{kRetryPrompt, kReconnectPrompt}));
}

// ------------------------------------------------------------------ statements

TEST_F(ToolboxCore, ExecSqlStringOpensExecutesAndSwallowsErrors)
{
    auto q = std::make_unique<TADOQuery>();
    q->SetConnection(&m_conn);
    TADOQuery *table = q.get();

    // The last argument selects the mode: 1 opens the statement as a result set, 0 executes it.
    m_toolbox.ExecSqlString(table, QStringLiteral("select * from t_guard"), 1);
    EXPECT_TRUE(table->Active());
    EXPECT_EQ(table->RecordCount(), 5);

    m_toolbox.ExecSqlString(table, QStringLiteral("insert into t_guard values (6, 'f''g')"), 0);
    EXPECT_FALSE(table->Active());
    // The new statement replaces the earlier text instead of being added to it, and the query that
    // was open is closed after executing.
    EXPECT_EQ(table->SQL(), QStringList{QStringLiteral("insert into t_guard values (6, 'f''g')")});
    EXPECT_EQ(m_side->value(QStringLiteral("select name from t_guard where id = 6")), QStringLiteral("f'g"));

    // From here on the calls fail in different ways: a statement without rows opened as a query, a
    // syntax error in both modes, a closed connection and a null query pointer. None may throw or
    // show a box, so callers learn about a failure only from the query's state.
    m_toolbox.ExecSqlString(table, QStringLiteral("delete from t_guard where id = 6"), 1);   // no result set
    m_toolbox.ExecSqlString(table, QStringLiteral("selec nonsense"), 1);
    EXPECT_FALSE(table->Active());
    m_toolbox.ExecSqlString(table, QStringLiteral("selec nonsense"), 0);
    m_conn.Close();
    m_toolbox.ExecSqlString(table, QStringLiteral("select 1"), 1);
    TADOQuery *none = nullptr;
    m_toolbox.ExecSqlString(none, QStringLiteral("select 1"), 1);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(ToolboxCore, SetSysDateTimeWritesTheLocaleStoreAndTellsWindows)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    LocaleFormats &store = LocaleFormats::instance();
    // The store is one object for the whole process, so its folder is remembered and replaced by a
    // temporary one before anything is written.
    const QString savedRoot = store.rootFolder();
    store.setRootFolder(root.path());
    // Each of these values differs from the one expected at the end, so a setting that
    // SetSysDateTime left out would be noticed.
    LocaleFormats::Formats other;
    other.shortDate = QStringLiteral("dd/MM/yyyy");
    other.longDate = QStringLiteral("d MMMM yyyy");
    other.time = QStringLiteral("h:mm tt");
    other.decimalSeparator = QStringLiteral(",");
    other.thousandSeparator = QStringLiteral(".");
    store.setFormats(other);

    struct Watcher : QObject
    {
        int localeChanges = 0;
        // Counts the event and returns false, so the window still receives it. The watcher is
        // declared before the window and is therefore destroyed after it.
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::LocaleChange)
                ++localeChanges;
            return false;
        }
    } watcher;
    QWidget window;
    window.installEventFilter(&watcher);
    // Created after the starting formats are set, so their change is not counted.
    QSignalSpy changed(&store, &LocaleFormats::changed);

    m_toolbox.SetSysDateTime();
    // Lets events that were posted rather than sent reach the window before the counts are
    // checked.
    QCoreApplication::processEvents();

    const LocaleFormats::Formats now = store.formats();
    EXPECT_EQ(now.shortDate, QStringLiteral("yyyy-MM-dd"));
    // In a date format, text between single quotes is literal, so the Chinese characters are
    // printed as they are, while the letters outside the quotes stand for year, month and day.
    EXPECT_EQ(now.longDate, QStringLiteral("yyyy'年'M'月'd'日'"));
    EXPECT_EQ(now.time, QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(now.decimalSeparator, QStringLiteral("."));
    EXPECT_EQ(now.thousandSeparator, QStringLiteral(","));
    // A lower bound is used because the number of notifications is not fixed: setting several
    // values may announce one change or several.
    EXPECT_GE(changed.count(), 1);
    EXPECT_GE(watcher.localeChanges, 1);
    // persisted under the temporary root
    store.reload();
    // The values were just read back from the store's file, so this tests what was written and not
    // what was still in memory.
    EXPECT_EQ(store.formats().shortDate, QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(QFile::exists(store.fileName()));
    EXPECT_TRUE(store.fileName().startsWith(root.path()));

    // The folder goes back first, so the reset works on the original location and later tests find
    // the shared store in its default state.
    store.setRootFolder(savedRoot);
    store.resetToDefaults();
}

} // namespace
