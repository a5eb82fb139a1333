// Toolbox core: the module's toolbox reference, permission procedures, operation log,
// station identity, the data-set guard, statement execution and locale formats.
#include "common/Public_U.h"

#include "common/ModuleState.h"
#include "common/SqlText.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/DB.h"
#include "runtime/os/HostName.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/vcl/Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <memory>

// May be null: toolboxObject() turns that into an exception for the permission checks.
TPublicClass *PublicClass = nullptr;

namespace {

// A fresh query on the host's connection, closed and with no statement.
std::unique_ptr<TADOQuery> newHostQuery()
{
    // Uses the connection in the held host record, not the module's ModuleState::connection(). The
    // caller owns the query, which goes when the pointer does.
    auto query = std::make_unique<TADOQuery>(nullptr);
    query->SetConnection(ModuleState::held().MainADOC);
    query->Close();
    query->SQL().clear();
    return query;
}

// One argument line of a procedure call: a blank, the value, a comma and a blank.
QString argLine(const QString &value)
{
    // The value 5 becomes " 5, ". The trailing comma is right only because each batch ends its
    // argument list with the @ReturnFlag line.
    return QLatin1Char(' ') + value + QStringLiteral(", ");
}

// Numbers go in unquoted; text has to pass through sqlQuote before it reaches the other overload.
QString argLine(qint64 value)
{
    return argLine(QString::number(value));
}

// Runs a procedure batch and answers its ReturnFlag; raises on any failure.
int runFlagBatch(const QStringList &lines)
{
    std::unique_ptr<TADOQuery> query = newHostQuery();
    query->SQL() = lines;
    // Open rather than ExecSQL, since the batch ends in a select that returns the output variable
    // as a one-column row.
    query->Open();
    return query->FieldByName(QStringLiteral("ReturnFlag"))->AsInteger();
}


const TPublicClass &toolboxObject()
{
    // Throws instead of dereferencing null; the permission methods catch it and answer false.
    if (!PublicClass)
        throw EDatabaseError(QStringLiteral("no toolbox object"));
    return *PublicClass;
}

} // namespace

// ---------------------------------------------------------------- permission procedures

bool TPublicClass::TicketNamePopedom(const QString &sOperationType, const QString &sTicketType_Name,
                                     int16_t iTicketComLst, int64_t TicketID)
{
    // Only flag 1 grants the right. Any other flag, a database error or a missing toolbox refuses
    // it, without a message.
    try {
        // The procedure takes its arguments by position, so the order of these lines matters, and
        // it differs from the order of this method's parameters.
        const QStringList lines{
            QStringLiteral(" declare @SaveTempFlag smallint "),
            QStringLiteral(" Exec Prc_TicketNameOperationPopedom "),
            argLine(sqlQuote(sOperationType)),
            argLine(iTicketComLst),
            argLine(static_cast<qint64>(TicketID)),
            argLine(sqlQuote(sTicketType_Name)),
            argLine(sqlQuote(toolboxObject().g_SysuserNo.toQString())),
            QStringLiteral(" @ReturnFlag = @SaveTempFlag output "),
            QStringLiteral(" select @SaveTempFlag as ReturnFlag "),
        };
        return runFlagBatch(lines) == 1;
    } catch (...) {
        return false;
    }
}

bool TPublicClass::UserQueryPopedom(const QString &sTableName, const QString &sOperationType,
                                    const QString &sPopQuery_Name, int32_t iPopQuery_NO)
{
    try {
        // The operator is identified by the numeric g_SysuserID here, while TicketNamePopedom
        // sends g_SysuserNo as quoted text.
        const QStringList lines{
            QStringLiteral(" declare @SaveTempFlag smallint "),
            QStringLiteral(" Exec Prc_PopedomQuery "),
            argLine(sqlQuote(sTableName)),
            argLine(sqlQuote(sOperationType)),
            argLine(iPopQuery_NO),
            argLine(sqlQuote(sPopQuery_Name)),
            argLine(toolboxObject().g_SysuserID),
            QStringLiteral(" @ReturnFlag = @SaveTempFlag output "),
            QStringLiteral(" select @SaveTempFlag as ReturnFlag "),
        };
        return runFlagBatch(lines) == 1;
    } catch (...) {
        return false;
    }
}

bool TPublicClass::UserOperationPopedom(int16_t iLevel, int16_t iTicket, const QString &sSystemName,
                                        int32_t sUserID, const QString &sPopedomPreviousType_Name,
                                        const QString &sPopedomType_Name, bool IfLogin)
{
    // Unlike the two checks above, this one takes the user from the caller and tells the operator
    // why a right was refused. A failed batch returns false before the switch, so it shows no
    // message.
    int16_t flag = 0;
    try {
        const QStringList lines{
            QStringLiteral(" declare @SaveTempFlag smallint "),
            QStringLiteral(" Exec Prc_UserOperationPopedom "),
            argLine(iLevel),
            argLine(iTicket),
            argLine(sqlQuote(sSystemName)),
            argLine(sUserID),
            argLine(sqlQuote(sPopedomPreviousType_Name)),
            argLine(sqlQuote(sPopedomType_Name)),
            QStringLiteral(" @ReturnFlag = @SaveTempFlag output "),
            QStringLiteral(" select @SaveTempFlag as ReturnFlag "),
        };
        flag = static_cast<int16_t>(runFlagBatch(lines));
    } catch (...) {
        return false;
    }

    switch (flag) {
    case -1:
        ModuleState::messageBox(QStringLiteral("对不起!你没有权限销售该票,请联系管理员!"), QStringLiteral("信息提示"),
                MB::ICONWARNING | MB::OK);
        return false;
    // IfLogin silences only this refusal; the one for flag -1 is shown in either case.
    case 0:
        if (!IfLogin)
            ModuleState::messageBox(QStringLiteral("对不起!你没有操作权限,请联系管理员!"), QStringLiteral("信息提示"),
                    MB::ICONWARNING | MB::OK);
        return false;
    case 1:
        return true;
    // An unexpected flag, such as 2, refuses without a message.
    default:
        return false;
    }
}

int64_t TPublicClass::GetPopQueryNo(const QString &PopQuery_Name, const QString &PopQueryType_Name)
{
    // Nothing is caught here: a database error reaches the caller, while 0 means that no row
    // matched both the query name and its type name.
    std::unique_ptr<TADOQuery> query = newHostQuery();
    query->SQL() = QStringList{
        QStringLiteral("Select a.PopQuery_NO FROM dbo.Tbl_PopedomQueryLevel a ,"),
        QStringLiteral("dbo.Tbl_PopedomQueryType b WHERE a.PopQueryType_NO=   "),
        QStringLiteral(" b.PopQueryType_NO AND b.PopQueryType_Name=") + sqlQuote(PopQueryType_Name),
        QStringLiteral("AND a.PopQuery_Name=") + sqlQuote(PopQuery_Name),
    };
    query->Open();
    if (query->IsEmpty())
        return 0;
    return query->FieldByName(QStringLiteral("PopQuery_NO"))->AsLargeInt();
}

// ---------------------------------------------------------------- operation log and identity

void TPublicClass::InsertOperationLog(const QString &OperationLogType, const QString &OperationLogContent)
{
    // The user, terminal, address and computer name come from this object's fields, so they must
    // be filled before the first entry is written. The time is the database server's, through
    // getdate(). A failed insert throws to the caller.
    std::unique_ptr<TADOQuery> query = newHostQuery();
    query->SQL() = QStringList{
        QStringLiteral("INSERT INTO [Tbl_OperationLog] "),
        QStringLiteral("([SYSUser_ID],[OperationLog_Time],[Terminal_ID] "),
        QStringLiteral(",[OperationLog_Type],[OperationLog_Content],[OperationLog_ComputerIP]"),
        QStringLiteral(",[OperationLog_ComputerName]) VALUES ("),
        QString::number(g_SysuserID) + QLatin1Char(','),
        QStringLiteral("getdate(),"),
        QString::number(g_TerminalID) + QLatin1Char(','),
        sqlQuote(OperationLogType) + QLatin1Char(','),
        sqlQuote(OperationLogContent) + QLatin1Char(','),
        sqlQuote(g_ComputerIp.toQString()) + QLatin1Char(','),
        sqlQuote(g_ComputerName.toQString()),
        QStringLiteral(")"),
    };
    query->ExecSQL();
}

QDateTime TPublicClass::GetDate()
{
    // A failed query and an invalid date both fall through to this computer's clock, so the caller
    // always gets a time but cannot tell which clock gave it.
    try {
        std::unique_ptr<TADOQuery> query = newHostQuery();
        query->SQL().append(QStringLiteral("select getdate() as DBServerDateTime"));
        query->Open();
        const QDateTime value = query->FieldByName(QStringLiteral("DBServerDateTime"))->AsDateTime();
        query->Close();
        if (value.isValid())
            return value;
    } catch (...) {
    }
    return QDateTime::currentDateTime();
}

void TPublicClass::GetComputerName(AnsiString &AComputerName, AnsiString &AComputerIp)
{
    // The computer name is the host name's first label, cut; the address is the full name's.
    const QString host = HostName::hostName();
    // The name is always overwritten; the address keeps the caller's earlier value when the host
    // has no IPv4 address.
    AComputerName = AnsiString(HostName::computerNameOf(host));
    if (const std::optional<QString> ip = HostName::firstIPv4(host))
        AComputerIp = AnsiString(*ip);
}

QString TPublicClass::GetSysUserName(int32_t iSYSUser_ID)
{
    // An empty result stands for an unknown user as well as for a failed query.
    try {
        std::unique_ptr<TADOQuery> query = newHostQuery();
        query->SQL().append(QStringLiteral("select * from Tbl_SYSUser Where SYSUser_ID =  ")
                            + QString::number(iSYSUser_ID));
        query->Open();
        if (query->IsEmpty())
            return QString();
        return query->FieldByName(QStringLiteral("SYSUser_Name"))->AsString();
    } catch (...) {
        return QString();
    }
}

// ---------------------------------------------------------------- data-set guard

namespace {

struct DataSetState
{
    // Index in the connection's list of data sets. It is what the restore step uses to find the
    // set again, so it holds only while that list keeps its order.
    int position = 0;
    bool active = false;
    int recNo = 0;
    QString name;
};

// The connection's data sets as they stand now.
std::vector<DataSetState> snapshotOf(TADOQuery *query)
{
    std::vector<DataSetState> states;
    // An error part way through ends the walk, and the states gathered so far are still returned.
    try {
        TADOConnection *connection = query ? query->Connection() : nullptr;
        if (!connection)
            return states;
        for (int i = 0; i < connection->DataSetCount(); ++i) {
            TDataSet *ds = connection->DataSets(i);
            DataSetState s;
            s.position = i;
            s.active = ds->Active();
            // The record number is read only from an open data set; a closed one is noted as 0.
            s.recNo = s.active ? ds->RecNo() : 0;
            s.name = ds->Name();
            states.push_back(s);
        }
    } catch (...) {
    }
    return states;
}

TADOConnection *connectionOf(TADOQuery *query)
{
    // Throwing for a null query or connection sends these cases down the same retry and prompt
    // path as a database error.
    if (!query)
        throw EDatabaseError(QStringLiteral("no data set"));
    TADOConnection *connection = query->Connection();
    if (!connection)
        throw EDatabaseError(QStringLiteral("data set has no connection"));
    return connection;
}

// Decides whether a retry that worked is passed on as true: it is for Open and Delete, and not for
// the other names.
bool returnsTrueOnRetry(const QString &testType)
{
    return testType == QLatin1String("Open") || testType == QLatin1String("Delete");
}

void perform(TADOQuery *query, const QString &testType)
{
    // connectionOf is called for its check alone: it throws before a null query could be used.
    // Names are compared exactly, including case, and an unknown one returns normally, which the
    // guard counts as success.
    if (testType == QLatin1String("Open")) {
        connectionOf(query);
        query->Open();
    } else if (testType == QLatin1String("Edit")) {
        connectionOf(query);
        query->Edit();
    } else if (testType == QLatin1String("Post")) {
        connectionOf(query);
        query->Post();
    } else if (testType == QLatin1String("Delete")) {
        connectionOf(query);
        query->Delete();
    } else if (testType == QLatin1String("Update") || testType == QLatin1String("ExecSQL")) {
        connectionOf(query);
        query->ExecSQL();
    }
    // any other name: nothing to do
}

} // namespace

// One guarded call, nested runs included: the connection's data sets as they were before the
// guard itself closed them. The guard's reconnections close every data set; what an OK on the
// first prompt records is this state, not the closed one, whichever step failed.
struct TPublicClass::GuardRun
{
    // Meaningful only while closedByGuard is true; otherwise dataSets() looks at the connection
    // itself.
    std::vector<DataSetState> beforeClosing;
    bool closedByGuard = false;

    void closing(TADOQuery *query)
    {
        // Only the first closing takes a snapshot. A second one, during a retry, would find every
        // data set already closed and lose the positions.
        if (!closedByGuard)
            beforeClosing = snapshotOf(query);
        closedByGuard = true;
    }
    void reconnect(TADOQuery *query)
    {
        TADOConnection *connection = connectionOf(query);
        // Must come before SetConnected(false), which closes the data sets whose state is being
        // saved.
        closing(query);
        connection->SetConnected(false);
        connection->SetConnected(true);
    }
    void disconnectQuietly(TADOQuery *query)
    {
        // Called from a catch block, so an error while disconnecting must not escape and skip the
        // prompts.
        try {
            if (query && query->Connection()) {
                closing(query);
                query->Connection()->SetConnected(false);
            }
        } catch (...) {
        }
    }
    // The data sets as the guard found them, or as its completed restore step left them.
    std::vector<DataSetState> dataSets(TADOQuery *query) const
    {
        return closedByGuard ? beforeClosing : snapshotOf(query);
    }
};

bool TPublicClass::DataSetTest(TADOQuery *FadoQry, const QString &Test_Type)
{
    // One GuardRun is passed by reference through all nested runs, so the state saved before the
    // first closing survives every retry.
    GuardRun run;
    return dataSetTestRun(FadoQry, Test_Type, 0, run);
}

// depth counts the automatic retries that led to this run: a run started by an automatic
// retry makes no retry of its own and leaves the prompts to the run that started it.
bool TPublicClass::dataSetTestRun(TADOQuery *query, const QString &testType, int depth, GuardRun &run)
{
    // The restore list belongs to the toolbox object and outlives this call. Each row holds a data
    // set's position and the number of records to move forward; a first row of {-1, 0} means that
    // nothing is recorded.
    auto &restore = Activity_ADODataSet_Test;
    const auto recordsSomething = [&] { return !restore.empty() && !restore.front().empty() && restore.front()[0] != -1; };

    try {
        if (recordsSomething()) {
            // Every data set is closed first, so that each one reopens at its first record and the
            // forward count starts from there.
            run.reconnect(query);
            TADOConnection *connection = connectionOf(query);
            for (const std::vector<int32_t> &row : restore) {
                const int position = row.size() > 0 ? row[0] : -1;
                const int forward = row.size() > 1 ? row[1] : 0;
                // The list of data sets may have become shorter since the recording. The throw
                // leaves the restore list as it is and leads to the retry or the prompts.
                if (position < 0 || position >= connection->DataSetCount())
                    throw EDatabaseError(QStringLiteral("recorded data set %1 is gone").arg(position));
                TDataSet *ds = connection->DataSets(position);
                ds->SetActive(true);
                // A set recorded at record 5 has a forward count of 4: it reopens on record 1 and
                // moves by 4 to reach 5 again.
                if (forward > 0)
                    ds->MoveBy(forward);
            }
            // From here the live state is the right one to save, so a later closing takes a new
            // snapshot.
            run.closedByGuard = false;   // the data sets stand as recorded again
        }
        perform(query, testType);
        // Cleared only after the operation has succeeded; a failure keeps the rows for the next
        // run to restore.
        restore.assign(1, std::vector<int32_t>{-1, 0});
        return true;
    } catch (...) {
    }

    // Limits the recursion: a run at depth 0 starts one at depth 1, which ends here with false if
    // it fails.
    if (depth > 0)
        return false;

    // Automatic retry, once.
    try {
        // The reconnection also saves the data sets' state, which an OK on the prompt below may
        // need for the restore list.
        run.reconnect(query);
        if (dataSetTestRun(query, testType, depth + 1, run) && returnsTrueOnRetry(testType))
            return true;
    } catch (...) {
        // Reached when the reconnection itself throws, since the nested run catches the errors of
        // its own operation. Dropping the connection lets the next attempt start from a closed
        // one.
        run.disconnectQuietly(query);
    }

    const QString caption = QStringLiteral("数据库连接");
    if (ModuleState::messageBox(QStringLiteral("数据库连接失败或者操作失败，是否重试？"), caption,
                MB::ICONQUESTION | MB::OKCANCEL)
        == IDOK) {
        // Rows left from an earlier failed run are kept, because they still describe the positions
        // to return to.
        if (!recordsSomething()) {
            const QString ownName = query ? query->Name() : QString();
            bool first = true;
            // Uses the state from before the guard's own closing. An open set at record 5 is
            // stored as 4 steps forward. Among closed sets, only those with the query's own name
            // are stored, with 0 steps, and not for Update.
            for (const DataSetState &s : run.dataSets(query)) {
                std::vector<int32_t> row;
                if (s.active)
                    row = {s.position, s.recNo - 1};
                else if (testType != QLatin1String("Update") && s.name == ownName)
                    row = {s.position, 0};
                else
                    continue;
                if (first) {
                    // The first row replaces the {-1, 0} marker, which would otherwise stay in
                    // front and make the list count as empty.
                    restore.assign(1, row);
                    first = false;
                } else {
                    restore.push_back(row);
                }
            }
        }
        // Starts again at depth 0, so this run has its own automatic retry and prompts; the
        // operator can go on until it works or is declined.
        return dataSetTestRun(query, testType, 0, run) && returnsTrueOnRetry(testType);
    }

    // The operator gave up on saving, so the pending edit is dropped before a reconnection is
    // offered. An error from Cancel is ignored, as the second prompt must still appear.
    if (testType == QLatin1String("Post")) {
        try {
            if (query)
                query->Cancel();
        } catch (...) {
        }
    }
    // An OK here records no positions and returns the new run's result as it is, without the
    // returnsTrueOnRetry condition.
    if (ModuleState::messageBox(QStringLiteral("数据库连接失败或者操作失败,是否重新连接数据源？"), caption,
                MB::ICONQUESTION | MB::OKCANCEL)
        == IDOK)
        return dataSetTestRun(query, testType, 0, run);

    // Declined twice: the host application is asked to end.
    TApplication *host = ModuleState::held().MainApp;
    // The host's application comes first, as ending it ends the whole program; the module's own is
    // used only when the host record has none.
    if (!host)
        host = ModuleState::application();
    if (host)
        host->Terminate();
    return false;
}

// ---------------------------------------------------------------- statements and locale

void TPublicClass::ExecSqlString(TADOQuery *&Table, const QString &SqlStr, int16_t iExec)
{
    // A null table does nothing, and an exception from any step ends here, so the caller gets no
    // report of a failure.
    try {
        if (!Table)
            return;
        // The table may still be open from an earlier statement, so it is closed before its text
        // is replaced. An iExec of 1 opens the new statement for its rows; any other value
        // executes it without a result.
        Table->Close();
        Table->SQL().clear();
        Table->SQL().append(SqlStr);
        if (iExec == 1)
            Table->Open();
        else
            Table->ExecSQL();
    } catch (...) {
    }
}

void TPublicClass::SetSysDateTime()
{
    LocaleFormats::Formats formats;
    formats.shortDate = QStringLiteral("yyyy-MM-dd");
    // The quoted characters are literal, and single M and d have no leading zero: 5 June 2026
    // reads 2026年6月5日.
    formats.longDate = QStringLiteral("yyyy'年'M'月'd'日'");
    formats.time = QStringLiteral("HH:mm:ss");
    formats.decimalSeparator = QStringLiteral(".");
    formats.thousandSeparator = QStringLiteral(",");
    // Set before the events are posted, so that a window handling LocaleChange already finds the
    // new formats.
    LocaleFormats::instance().setFormats(formats);

    // Tell every top-level window; posted, so that no window can hold the caller up.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // Each window needs an event of its own on the heap, because postEvent takes ownership and
        // Qt deletes it after delivery.
        for (QWidget *window : QApplication::topLevelWidgets())
            QCoreApplication::postEvent(window, new QEvent(QEvent::LocaleChange));
    }
}
