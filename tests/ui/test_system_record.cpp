// Operation-records frame on a real suite database: lists, query, validation and export.
#include "common/ModuleState.h"
#include "common/Public_U.h"
#include "db/SuiteDb.h"
#include "export/DBGridEhToExcel.h"
#include "runtime/data/ADODB.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/CheckComboBox.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Image.h"
#include "runtime/vcl/Forms.h"
#include "export/XlsTestUtil.h"
#include "support/EnvGuard.h"
#include "ui/FrameFactory.h"
#include "ui/RecordChartPanel.h"
#include "ui/SystemRecord_U.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

namespace {

struct Box
{
    QString text;
    QString caption;
    int flags;
    QString details = {};
    QString note = {};
    QString extraButton = {};
};

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// LABEL texts of a sheet by (row, column), and whether it ends with EOF.
struct Sheet
{
    std::map<std::pair<int, int>, QString> labels;
    std::map<std::pair<int, int>, quint16> types;
    bool complete = false;
};

Sheet parse(const QByteArray &bytes)
{
    Sheet sheet;
    qsizetype pos = 0;
    while (pos + 4 <= bytes.size()) {
        const quint16 type = qFromLittleEndian<quint16>(bytes.constData() + pos);
        const quint16 len = qFromLittleEndian<quint16>(bytes.constData() + pos + 2);
        const char *p = bytes.constData() + pos + 4;
        if (type == 0x000A)
            sheet.complete = true;
        if (type == 0x0204 || type == 0x0203 || type == 0x027E || type == 0x0201) {
            const int row = qFromLittleEndian<quint16>(p);
            const int col = qFromLittleEndian<quint16>(p + 2);
            sheet.types[{row, col}] = type;
            if (type == 0x0204) {
                const quint16 n = qFromLittleEndian<quint16>(p + 6);
                sheet.labels[{row, col}] = CodePage::toUnicode(QByteArray(p + 8, n), 936);
            }
        }
        pos += 4 + len;
    }
    return sheet;
}

class SystemRecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The operator's settings (the last export's folder and type) stay in the test's folder.
        m_config = std::make_unique<EnvGuard>("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        setFolderOpener([this](const QString &folder) { m_openedFolders << folder; });
        CodePage::setAnsiCodePage(936);
        LocaleFormats::instance().resetToDefaults();
        m_file = m_dir.filePath(QStringLiteral("suite.db"));
        SuiteDb::createSchema(m_file);
        m_connection.SetConnectionString(SuiteDb::connectionString(m_file));
        m_connection.Open();
        exec("INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name) VALUES"
             " (3, '0003', '王五'), (1, '0001', '张三'), (2, '0002', '李四')");
        exec("INSERT INTO Tbl_Terminal (Terminal_ID, Terminal_NO, Terminal_Name) VALUES"
             " (11, 'T02', '二号'), (10, 'T01', '一号'), (12, 'T03', '三号')");
        addLog(1, 10, "2024-05-01 00:00:00", "登录", "张三登录");
        addLog(2, 11, "2024-05-03 12:30:00", "售票", "售出 2 张");
        addLog(3, 12, "2024-05-04 08:00:00", "退票", "不应出现：操作员未选");
        addLog(1, 12, "2024-05-07 23:59:59", "退出", "最后一秒");
        addLog(2, 10, "2024-05-07 23:59:59.500", "退出", "超过截止时间");
        addLog(1, 11, "2024-04-30 23:59:59", "登录", "早于起始日期");

        m_rights.SetConnection(&m_connection);
        m_rights.SQL() << QStringLiteral("select '004/001' as BasicPopedom_NO union all select '004/001/001'"
                                         " union all select '004/001/002'");
        m_rights.Open();

        TDllInterface record{};
        const UnicodeString userNo(QStringLiteral("0007"));
        record.UserNo = userNo.handle();
        record.MainADOC = &m_connection;
        record.QryPopedom = &m_rights;
        ModuleState::setHeld(record);
        ModuleState::setApplication(&m_application);
        ModuleState::setConnection(&m_connection);

        setMessageBoxResponder([this](const MessageBoxRequest &request) {
            m_boxes.push_back({request.text, request.caption, request.flags, request.details, request.note, request.extraButton});
            if (m_answer)
                return m_answer(request);
            return IDOK;
        });
        setSaveDialogResponder([this](const SaveDialogRequest &request) {
            ++m_dialogs;
            m_request = request;
            EXPECT_EQ(request.filter, QStringLiteral("Excel 97-2003 工作簿 (*.xls);;Excel 工作簿 (*.xlsx);;CSV UTF-8 (*.csv)"));
            EXPECT_FALSE(request.overwritePrompt);   // the exporter asks, not the dialog
            EXPECT_TRUE(request.options.testFlag(QFileDialog::DontConfirmOverwrite));
            return SaveDialogAnswer(m_saveAs, m_saveFilter);
        });
        m_frame.reset(static_cast<TSystemRecord_Frm *>(FrameFactory::create(QStringLiteral("SystemRecord_Frm"), nullptr)));
        ASSERT_NE(m_frame, nullptr);
    }

    void TearDown() override
    {
        m_frame.reset();
        setMessageBoxResponder({});
        setSaveDialogResponder({});
        setFolderOpener({});
        ModuleState::setApplication(nullptr);
        ModuleState::setConnection(nullptr);
        ModuleState::clearHeld();
    }

    void exec(const char *sql) { m_connection.Execute(QString::fromUtf8(sql)); }

    void addLog(int user, int terminal, const char *time, const char *type, const char *content)
    {
        m_connection.Execute(QStringLiteral("INSERT INTO Tbl_OperationLog (SYSUser_ID, OperationLog_Time, Terminal_ID,"
                                            " OperationLog_Type, OperationLog_Content, OperationLog_ComputerIP,"
                                            " OperationLog_ComputerName) VALUES (%1, '%2', %3, '%4', '%5',"
                                            " '127.0.0.1', 'STATION-1')")
                                 .arg(user)
                                 .arg(QString::fromUtf8(time))
                                 .arg(terminal)
                                 .arg(QString::fromUtf8(type), QString::fromUtf8(content)));
    }

    void setDays(QDate first, QDate last)
    {
        m_frame->dtp_OperationStart->setDate(first);
        m_frame->dtp_OperationStop->setDate(last);
    }

    // Operators 0001 and 0002, every terminal, 2024-05-01 to 2024-05-07.
    void queryWeek()
    {
        m_frame->rzcb_OperationName->SetChecked(0, true);
        m_frame->rzcb_OperationName->SetChecked(1, true);
        m_frame->MenuItem1->trigger();
        setDays(QDate(2024, 5, 1), QDate(2024, 5, 7));
        m_frame->img_OperateSelectButtonClick(m_frame->img_OperateSelectButton);
        waitForQueryEnd();
    }

    TDataSet *result() const { return m_frame->ds_RecordInfo->DataSet(); }

    // Presses the query button and waits for the query's end (it runs on the worker).
    void query()
    {
        m_frame->img_OperateSelectButtonClick(nullptr);
        waitForQueryEnd();
    }
    void waitForQueryEnd()
    {
        QElapsedTimer watchdog;
        watchdog.start();
        while (m_frame->Querying() && watchdog.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(m_frame->Querying());
    }

    // Clicks the progress window's cancel button as soon as the writer lets events through;
    // `during` runs just before the click.
    void clickCancelDuringExport(std::function<void()> during = {})
    {
        auto *timer = new QTimer(m_frame.get());
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, [timer, during] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("FProgressForm") && w->isVisible())
                    if (auto *button = w->findChild<QPushButton *>(QStringLiteral("FCancle"))) {
                        timer->stop();
                        if (during)
                            during();
                        button->click();
                        return;
                    }
        });
        timer->start();
    }

    QTemporaryDir m_dir;
    QString m_file;
    TADOConnection m_connection;
    TADOQuery m_rights;
    TApplication m_application;
    std::unique_ptr<TSystemRecord_Frm> m_frame;
    std::vector<Box> m_boxes;
    std::function<int(const MessageBoxRequest &)> m_answer;
    QString m_saveAs;
    QString m_saveFilter;
    int m_dialogs = 0;
    SaveDialogRequest m_request;   // the last one
    QStringList m_openedFolders;
    std::unique_ptr<EnvGuard> m_config;
};

TEST_F(SystemRecordTest, ListsAreLoadedInNumberOrderWithTheirIdentifiers)
{
    TbsSkinCheckComboBox *users = m_frame->rzcb_OperationName;
    TbsSkinCheckComboBox *terminals = m_frame->rzcb_OperationTerminalNO;
    ASSERT_EQ(users->ItemsCount(), 3);
    EXPECT_EQ(users->Items(0), QStringLiteral("0001"));
    EXPECT_EQ(users->Items(2), QStringLiteral("0003"));
    EXPECT_EQ(*m_frame->SysUserIDList, (QStringList{"1", "2", "3"}));
    ASSERT_EQ(terminals->ItemsCount(), 3);
    EXPECT_EQ(terminals->Items(0), QStringLiteral("T01"));
    EXPECT_EQ(*m_frame->TerminalIDList, (QStringList{"10", "11", "12"}));
    EXPECT_EQ(users->CheckedCount(), 0);
    // 宋体 14 px: the face drawn is the Song face the alias maps it to, not the labels' Hei face.
    const QString song = QFontInfo(QFont(QStringLiteral("宋体"))).family();
    ASSERT_NE(song, QFontInfo(QFont(QStringLiteral("微软雅黑"))).family());
    for (TbsSkinCheckComboBox *box : {users, terminals}) {
        const QFontInfo drawn(box->font());
        EXPECT_EQ(drawn.family(), song);
        EXPECT_EQ(drawn.pixelSize(), 14);
        EXPECT_EQ(box->palette().color(QPalette::Text), QColor(0x67, 0x48, 0x2C));
    }
    EXPECT_EQ(m_frame->dtp_OperationStart->date(), QDate::currentDate());
    EXPECT_NE(PublicClass, nullptr);

    m_frame->N1->trigger();
    EXPECT_EQ(users->CheckedText(), QStringLiteral("0001,0002,0003"));
    m_frame->N2->trigger();
    EXPECT_EQ(users->CheckedText(), QString());
    EXPECT_EQ(m_frame->pm_UserSelect->actions().at(0)->text(), QStringLiteral("选择所有"));
    EXPECT_EQ(m_frame->pm_TerminalSelect->actions().at(1)->text(), QStringLiteral("取消选择"));
}

TEST_F(SystemRecordTest, QueryShowsTheMatchingRowsInSevenColumns)
{
    queryWeek();
    EXPECT_TRUE(m_boxes.empty());
    ASSERT_NE(result(), nullptr);
    EXPECT_EQ(result()->RecordCount(), 3);   // not operator 3, not after 23:59:59, not before the first day
    const QStringList sql = m_frame->Adoqry_SelectRecord->SQL();
    ASSERT_EQ(sql.size(), 5);
    EXPECT_EQ(sql.at(0), QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO "));
    EXPECT_EQ(sql.at(1), QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c"));
    EXPECT_EQ(sql.at(2), QStringLiteral("where a.OperationLog_Time >= '2024-05-01 00:00:00'and a.OperationLog_Time <= "
                                        "'2024-05-07 23:59:59'"));
    EXPECT_EQ(sql.at(3), QStringLiteral("and a.SYSUser_ID in( 1,2) and  a.Terminal_ID in ( 10,11,12)"));
    EXPECT_EQ(sql.at(4), QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID"));

    TcxGridDBTableView *view = m_frame->cxgrd_SelectShowDBTableView1;
    ASSERT_EQ(view->model()->columnCount(), 7);
    EXPECT_EQ(view->model()->rowCount(), 3);
    EXPECT_EQ(view->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("操作时间"));
    QStringList contents;
    for (int r = 0; r < 3; ++r)
        contents << view->CellText(r, 4);
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("售出 2 张"), QStringLiteral("张三登录"), QStringLiteral("最后一秒")}));
    for (int r = 0; r < 3; ++r)
        if (view->CellText(r, 4) == QStringLiteral("最后一秒")) {
            EXPECT_EQ(view->CellText(r, 0), QStringLiteral("0001"));
            EXPECT_EQ(view->CellText(r, 1), QStringLiteral("T03"));
            EXPECT_EQ(view->CellText(r, 2), QStringLiteral("2024-05-07 23:59:59"));
        }
    EXPECT_EQ(view->columnWidth(4), 317);
    EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), 30);
    EXPECT_EQ(view->horizontalHeader()->height(), 35);
}

TEST_F(SystemRecordTest, SelectedRowIsDrawnBlackOnPaleYellow)
{
    TcxCanvas canvas{Qt::white, Qt::blue, QFont()};
    TcxGridTableDataCellViewInfo info;
    info.selected = true;
    bool done = false;
    m_frame->cxgrd_SelectShowDBTableView1CustomDrawCell(m_frame->cxgrd_SelectShowDBTableView1, canvas, info, done);
    EXPECT_EQ(canvas.fontColor, QColor(Qt::black));
    EXPECT_EQ(canvas.brushColor, QColor(0xFF, 0xEE, 0xB9));
    EXPECT_FALSE(done);
    TcxCanvas other{Qt::white, Qt::blue, QFont()};
    info.selected = false;
    m_frame->cxgrd_SelectShowDBTableView1CustomDrawCell(m_frame->cxgrd_SelectShowDBTableView1, other, info, done);
    EXPECT_EQ(other.brushColor, QColor(Qt::blue));
}

TEST_F(SystemRecordTest, ValidationMessagesComeInOrderAndEmptyTheGrid)
{
    queryWeek();
    ASSERT_NE(result(), nullptr);
    m_frame->N2->trigger();
    m_frame->MenuItem2->trigger();

    setDays(QDate(2024, 5, 8), QDate(2024, 5, 7));
    query();
    setDays(QDate(2024, 5, 7), QDate(2024, 5, 7));   // equal days are accepted
    query();
    m_frame->N1->trigger();
    query();

    ASSERT_EQ(m_boxes.size(), 3u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("起始日期不能大于截止日期，请重新选择!"));
    EXPECT_EQ(m_boxes[1].text, QStringLiteral("操作用户不能为空，请重新选择!"));
    EXPECT_EQ(m_boxes[2].text, QStringLiteral("操作终端不能为空，请重新选择!"));
    for (const Box &box : m_boxes) {
        EXPECT_EQ(box.caption, QStringLiteral("记录查询"));
        EXPECT_EQ(box.flags, 0x30);
    }
    EXPECT_EQ(result(), nullptr);
    EXPECT_EQ(m_frame->cxgrd_SelectShowDBTableView1->model()->rowCount(), 0);
}

TEST_F(SystemRecordTest, QueryFindingNothingAfterAResultEmptiesTheGrid)
{
    queryWeek();
    ASSERT_NE(result(), nullptr);
    setDays(QDate(2023, 1, 1), QDate(2023, 1, 2));
    query();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("在该条件下没有相关记录!"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("记录查询"));
    EXPECT_EQ(result(), nullptr);
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1].text, QStringLiteral("没有记录不能转Excel"));
    EXPECT_EQ(m_dialogs, 0);
}

TEST_F(SystemRecordTest, RowAfterTheLastFullSecondIsNotFound)
{
    m_frame->N1->trigger();
    m_frame->MenuItem1->trigger();
    setDays(QDate(2024, 5, 7), QDate(2024, 5, 7));
    query();
    ASSERT_NE(result(), nullptr);
    ASSERT_EQ(result()->RecordCount(), 1);
    result()->First();
    EXPECT_EQ(result()->FieldByName(QStringLiteral("OperationLog_Content"))->AsString(), QStringLiteral("最后一秒"));
}

TEST_F(SystemRecordTest, ExportBeforeAnyQueryIsRefused)
{
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("没有记录不能转Excel"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(m_boxes[0].flags, 0x30);
    EXPECT_EQ(m_dialogs, 0);
}

TEST_F(SystemRecordTest, CancelledSaveDialogWritesNothingAndSaysNothing)
{
    queryWeek();
    m_saveAs.clear();
    m_frame->img_OperateExportButtonClick(nullptr);
    EXPECT_EQ(m_dialogs, 1);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.xls")}).size(), 0);
}

TEST_F(SystemRecordTest, ExportWritesTheSheetAndTellsSuccess)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("log.xls"));
    m_frame->img_OperateExportButtonClick(nullptr);
    // Exactly the success box; the file and its folder are named in the notice line instead.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("文件导出成功！"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(m_boxes[0].flags, 0x40);
    EXPECT_EQ(m_boxes[0].note, QString());
    EXPECT_EQ(m_boxes[0].extraButton, QString());
    QLabel *notice = m_frame->lbl_Notice;
    EXPECT_TRUE(notice->toolTip().contains(QDir::toNativeSeparators(m_saveAs))) << notice->toolTip().toStdString();
    EXPECT_TRUE(notice->text().contains(QStringLiteral("打开所在文件夹")));
    emit notice->linkActivated(QStringLiteral("folder"));
    EXPECT_EQ(m_openedFolders, QStringList{QFileInfo(m_saveAs).absolutePath()});

    const Sheet sheet = parse(readAll(m_saveAs));
    EXPECT_TRUE(sheet.complete);
    EXPECT_EQ(sheet.labels.at({0, 3}), QStringLiteral("操作记录"));
    EXPECT_EQ(sheet.labels.at({1, 0}), QStringLiteral("制表人：0007"));
    EXPECT_TRUE(sheet.labels.at({1, 5}).startsWith(QStringLiteral("制表时间：")));
    const QStringList captions{"操作用户", "操作终端", "操作时间", "操作类型", "操作内容", "计算机IP地址", "计算机名称"};
    for (int c = 0; c < captions.size(); ++c)
        EXPECT_EQ(sheet.labels.at({2, c}), captions.at(c));
    EXPECT_EQ(sheet.labels.count({2, 7}), 0u);
    // Seven shown fields, then the log's other columns; the hidden identifier is blank.
    const int idColumn = result()->FieldByName(QStringLiteral("OperationLog_ID"))->Index();
    EXPECT_GE(idColumn, 7);
    for (int row = 3; row < 6; ++row) {
        EXPECT_EQ(sheet.types.at({row, idColumn}), 0x0201);
        EXPECT_EQ(sheet.labels.at({row, 5}), QStringLiteral("127.0.0.1"));
    }
    EXPECT_EQ(sheet.types.count({6, 0}), 0u);
    // The grid keeps showing the field; its position is back where it was.
    EXPECT_EQ(m_frame->cxgrd_SelectShowDBTableView1->model()->columnCount(), 7);

    // The next query clears the notice line.
    queryWeek();
    EXPECT_EQ(notice->text(), QString());
    EXPECT_EQ(notice->toolTip(), QString());
}

// Characters the .xls cannot keep are counted once in the notice line beside the record count,
// pointing to the formats that keep them; no box of its own.
TEST_F(SystemRecordTest, XlsLosingCharactersSaysSoInTheNoticeLine)
{
    addLog(1, 10, "2024-05-02 09:00:00", "售票", "한국 손님 ©");
    queryWeek();
    QLabel *notice = m_frame->lbl_Notice;
    EXPECT_TRUE(notice->parentWidget() == m_frame.get() && notice->isVisibleTo(m_frame.get()));
    const int countMiddle = m_frame->lbl_RecordCount->geometry().center().y();
    EXPECT_TRUE(notice->geometry().top() <= countMiddle && notice->geometry().bottom() >= countMiddle);
    EXPECT_GE(notice->geometry().left(), m_frame->lbl_RecordCount->geometry().right());

    m_saveAs = m_dir.filePath(QStringLiteral("lost.xls"));
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("文件导出成功！"));
    EXPECT_TRUE(notice->text().contains(QStringLiteral("5 个字符不在 .xls 的编码（GBK）中，已写成“?”；.xlsx 或 .csv 可保留")))
        << notice->text().toStdString();

    m_boxes.clear();
    m_saveAs = m_dir.filePath(QStringLiteral("kept.xlsx"));
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_FALSE(notice->text().contains(QStringLiteral("个字符"))) << notice->text().toStdString();
}

// The chart's picture is an export of the query result: an operator who may query but not export
// is refused it as the export button refuses him, in a real window, before any dialog.
TEST_F(SystemRecordTest, ChartPictureNeedsTheExportRight)
{
    m_rights.Close();
    m_rights.SQL().clear();
    m_rights.SQL() << QStringLiteral("select '004/001' as BasicPopedom_NO union all select '004/001/001'");
    m_rights.Open();
    m_frame->resize(1280, 600);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    queryWeek();
    ASSERT_NE(result(), nullptr);
    auto *chart = m_frame->findChild<QPushButton *>(QStringLiteral("btn_Chart"));
    ASSERT_NE(chart, nullptr);
    QTest::mouseClick(chart, Qt::LeftButton);
    auto *save = m_frame->findChild<QPushButton *>(QStringLiteral("btn_SaveChart"));
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isVisible());
    m_saveAs = m_dir.filePath(QStringLiteral("chart.png"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(m_dialogs, 0);
    EXPECT_FALSE(QFileInfo::exists(m_saveAs));
    ASSERT_EQ(m_boxes.size(), 1u);
    const Box refusal = m_boxes[0];
    EXPECT_EQ(refusal.text, QStringLiteral("对不起,你没有该功能的操作权限."));

    m_boxes.clear();
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, refusal.text);
    EXPECT_EQ(m_boxes[0].caption, refusal.caption);
    EXPECT_EQ(m_boxes[0].flags, refusal.flags);
    EXPECT_EQ(m_dialogs, 0);
}

TEST_F(SystemRecordTest, OverwriteDeclinedLeavesTheFileAndSaysNoMore)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("old.xls"));
    QFile old(m_saveAs);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older sheet");
    old.close();
    m_answer = [](const MessageBoxRequest &) { return IDNO; };
    m_frame->img_OperateExportButtonClick(nullptr);
    EXPECT_EQ(readAll(m_saveAs), QByteArray("an older sheet"));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].flags, 0x124);
}

TEST_F(SystemRecordTest, OverwriteAcceptedReplacesTheFile)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("old.xls"));
    QFile old(m_saveAs);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older sheet");
    old.close();
    m_answer = [](const MessageBoxRequest &) { return IDYES; };
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1].text, QStringLiteral("文件导出成功！"));
    EXPECT_TRUE(parse(readAll(m_saveAs)).complete);
}

TEST_F(SystemRecordTest, ConfirmedCancelKeepsTheOldFileAndIgnoresButtonsMeanwhile)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("old.xls"));
    QFile old(m_saveAs);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older sheet");
    old.close();
    m_answer = [](const MessageBoxRequest &) { return IDYES; };
    TDataSet *before = result();
    bool busySeen = false;
    clickCancelDuringExport([&] {
        busySeen = m_frame->Exporting();
        m_frame->img_OperateSelectButtonClick(nullptr);   // must not drop the result being exported
        m_frame->img_OperateExportButtonClick(nullptr);   // must not start a second export
    });
    m_frame->img_OperateExportButtonClick(nullptr);
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(result(), before);
    EXPECT_EQ(m_dialogs, 1);
    EXPECT_EQ(readAll(m_saveAs), QByteArray("an older sheet"));
    ASSERT_EQ(m_boxes.size(), 2u);   // overwrite question, cancel question; nothing else
    EXPECT_EQ(m_boxes[1].text, QStringLiteral("真的要中止数据的导出吗？"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);   // suite.db and old.xls
    EXPECT_FALSE(m_frame->Exporting());
}

// The overwrite and cancel questions of the .xlsx and the .csv are those of the .xls.
TEST_F(SystemRecordTest, OverwriteAndCancelOfEveryFormat)
{
    queryWeek();
    for (const char *name : {"old.xlsx", "old.csv"}) {
        m_boxes.clear();
        m_saveAs = m_dir.filePath(QString::fromLatin1(name));
        QFile old(m_saveAs);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older sheet");
        old.close();
        m_answer = [](const MessageBoxRequest &) { return IDNO; };   // keep the old file
        m_frame->img_OperateExportButtonClick(nullptr);
        ASSERT_EQ(m_boxes.size(), 1u) << name;
        EXPECT_EQ(m_boxes[0].text, QStringLiteral("已存在文件（") + m_saveAs + QStringLiteral("），是否覆盖？"));
        EXPECT_EQ(readAll(m_saveAs), QByteArray("an older sheet"));

        m_boxes.clear();
        m_answer = [](const MessageBoxRequest &) { return IDYES; };  // replace it, then cancel
        clickCancelDuringExport();
        m_frame->img_OperateExportButtonClick(nullptr);
        ASSERT_EQ(m_boxes.size(), 2u) << name;
        EXPECT_EQ(m_boxes[1].text, QStringLiteral("真的要中止数据的导出吗？"));
        EXPECT_EQ(readAll(m_saveAs), QByteArray("an older sheet"));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << name;   // suite.db and it
        QFile::remove(m_saveAs);
    }
}

TEST_F(SystemRecordTest, ConfirmedCancelOfANewFileLeavesNoFile)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("new.xls"));
    m_answer = [](const MessageBoxRequest &) { return IDYES; };
    clickCancelDuringExport();
    m_frame->img_OperateExportButtonClick(nullptr);
    EXPECT_FALSE(QFileInfo::exists(m_saveAs));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("确认"));
}

// A file that another program puts at the name while an export runs is not the export's: a
// cancelled export leaves it alone.
TEST_F(SystemRecordTest, CancelledExportLeavesAFileOfSomebodyElse)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("new.xls"));
    m_answer = [](const MessageBoxRequest &) { return IDYES; };
    clickCancelDuringExport([&] {
        QFile other(m_saveAs);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("written meanwhile");
    });
    m_frame->img_OperateExportButtonClick(nullptr);
    EXPECT_EQ(readAll(m_saveAs), QByteArray("written meanwhile"));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("确认"));
}

TEST_F(SystemRecordTest, DeclinedCancelEndsNormally)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("new.xls"));
    m_answer = [](const MessageBoxRequest &) { return IDNO; };
    clickCancelDuringExport();
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("确认"));
    EXPECT_EQ(m_boxes[1].text, QStringLiteral("文件导出成功！"));
    EXPECT_TRUE(parse(readAll(m_saveAs)).complete);
}

TEST_F(SystemRecordTest, UnwritableFolderIsToldWithFileAndReason)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("missing-folder/out.xls"));
    m_frame->img_OperateExportButtonClick(nullptr);
    EXPECT_FALSE(QFileInfo::exists(m_saveAs));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(m_boxes[0].flags, 0x30);
    // What happened and what to do for the operator; the system's own text under details.
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("文件（") + m_saveAs
                                   + QStringLiteral("）导出失败：文件夹不存在。请在保存对话框中选择一个存在的文件夹。"));
    EXPECT_EQ(m_boxes[0].details, QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// Identifiers are read as integers: a row whose identifier is not one is left out, item and
// identifier together, so nothing read from the database reaches the statement as text.
TEST_F(SystemRecordTest, IdentifierListsHoldOnlyIntegers)
{
    m_frame.reset();
    exec("DROP TABLE Tbl_Terminal");
    exec("CREATE TABLE Tbl_Terminal (Terminal_ID TEXT, Terminal_NO VARCHAR(20), Terminal_Name NVARCHAR(50))");
    exec("INSERT INTO Tbl_Terminal VALUES ('10', 'T01', '一号'), ('0) or a.Terminal_ID in (12', 'T02', '假'),"
         " ('12', 'T03', '三号'), (NULL, 'T04', '空'), ('1.5', 'T05', '小数')");
    exec("DROP TABLE Tbl_SYSUser");
    exec("CREATE TABLE Tbl_SYSUser (SYSUser_ID TEXT, SYSUser_NO VARCHAR(20), SYSUser_Name NVARCHAR(50))");
    exec("INSERT INTO Tbl_SYSUser VALUES ('1', '0001', '张三'), ('2', '0002', '李四'),"
         " ('3) or (1=1', '0003', '假'), ('x', '0004', '假')");
    m_frame.reset(static_cast<TSystemRecord_Frm *>(FrameFactory::create(QStringLiteral("SystemRecord_Frm"), nullptr)));
    ASSERT_NE(m_frame, nullptr);

    EXPECT_EQ(*m_frame->TerminalIDList, (QStringList{"10", "12"}));
    EXPECT_EQ(*m_frame->SysUserIDList, (QStringList{"1", "2"}));
    ASSERT_EQ(m_frame->rzcb_OperationTerminalNO->ItemsCount(), 2);
    EXPECT_EQ(m_frame->rzcb_OperationTerminalNO->Items(1), QStringLiteral("T03"));
    ASSERT_EQ(m_frame->rzcb_OperationName->ItemsCount(), 2);

    m_frame->N1->trigger();
    m_frame->MenuItem1->trigger();
    setDays(QDate(2024, 5, 1), QDate(2024, 5, 7));
    query();
    ASSERT_NE(m_frame->Adoqry_SelectRecord, nullptr);
    EXPECT_EQ(m_frame->Adoqry_SelectRecord->SQL().value(3),
              QStringLiteral("and a.SYSUser_ID in( 1,2) and  a.Terminal_ID in ( 10,12)"));
}

// A result that lacks a field the export needs (a column the grid shows, or the hidden
// identifier): the operator is told in the warning box "提示", nothing is written, and no
// error leaves the handler.
TEST_F(SystemRecordTest, ResultWithoutAFieldTheExportNeedsIsToldAndNothingIsWritten)
{
    const struct
    {
        const char *field;
        const char *renamed;
    } cases[] = {{"OperationLog_ComputerName", "Computer"}, {"OperationLog_ID", "Log_ID"}};
    const auto rename = [this](const char *from, const char *to) {
        m_connection.Execute(QStringLiteral("ALTER TABLE Tbl_OperationLog RENAME COLUMN %1 TO %2")
                                 .arg(QLatin1String(from), QLatin1String(to)));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        rename(c.field, c.renamed);
        queryWeek();
        ASSERT_NE(result(), nullptr);
        m_boxes.clear();
        m_dialogs = 0;
        m_saveAs = m_dir.filePath(QStringLiteral("log.xls"));
        EXPECT_NO_THROW(m_frame->img_OperateExportButtonClick(nullptr));
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(m_boxes[0].flags, 0x30);
        EXPECT_TRUE(m_boxes[0].text.contains(QString::fromLatin1(c.field))) << m_boxes[0].text.toStdString();
        EXPECT_EQ(m_dialogs, 0);
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("suite.db")});
        EXPECT_FALSE(m_frame->Exporting());
        // The real click goes the same way: no error report.
        m_boxes.clear();
        m_frame->img_OperateExportButton->OnClick(m_frame->img_OperateExportButton);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
        rename(c.renamed, c.field);
    }
}

// Log rows of operators 1 and 2 on every terminal within the week that queryWeek asks for.
void addWeekOfLogs(TADOConnection &connection, int rows)
{
    connection.Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                                      " INSERT INTO Tbl_OperationLog (SYSUser_ID, OperationLog_Time, Terminal_ID,"
                                      " OperationLog_Type, OperationLog_Content, OperationLog_ComputerIP,"
                                      " OperationLog_ComputerName)"
                                      " SELECT 1 + i % 2, datetime('2024-05-01 00:00:01', '+' || (i * 600000 / %1) || ' seconds'),"
                                      " 10 + i % 3, '售票', '第 ' || i || ' 笔', '10.0.0.' || (i % 250), 'STATION-' || (i % 3)"
                                      " FROM n")
                           .arg(rows));
}

// More records than an .xls holds (the whole sheet, head included, past its 65,536 rows): the
// dialog proposes the .xlsx, and the .xls chosen all the same is refused before anything is
// written, pointing to the .xlsx. (Writing and reading back sheets of this size is the export
// layer's own test.)
TEST_F(SystemRecordTest, LargeResultIsProposedAsXlsxAndRefusedAsXls)
{
    constexpr int kRows = 65536;
    addWeekOfLogs(m_connection, kRows);
    queryWeek();
    ASSERT_NE(result(), nullptr);
    ASSERT_EQ(result()->RecordCount(), kRows + 3);

    // .xls: refused before anything is written, pointing to the .xlsx, which the dialog proposed
    // and the notice line explained.
    m_saveAs = m_dir.filePath(QStringLiteral("two-months"));
    m_frame->img_OperateExportButtonClick(nullptr);
    EXPECT_EQ(m_request.selectedFilter, QStringLiteral("Excel 工作簿 (*.xlsx)"));
    EXPECT_EQ(m_request.defaultExtension, QStringLiteral(".xlsx"));
    EXPECT_EQ(m_request.fileName, QString());
    EXPECT_EQ(m_frame->lbl_Notice->text(), QStringLiteral("导出需要 65,542 行，.xls 最多 65,536 行，已建议保存为 .xlsx"));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].text.contains(QStringLiteral("Excel 工作簿 (*.xlsx)"))) << m_boxes[0].text.toStdString();
    EXPECT_EQ(m_boxes[0].flags, 0x30);
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("two-months*")}).isEmpty());
    EXPECT_EQ(m_dialogs, 1);
}

// The .xlsx (chosen by its filter, the name typed without extension) and the .csv (chosen by
// the typed extension, whatever the filter) take every record of the result.
TEST_F(SystemRecordTest, ResultExportsWholeToXlsxAndCsv)
{
    addWeekOfLogs(m_connection, 500);
    queryWeek();
    ASSERT_NE(result(), nullptr);
    const int rows = result()->RecordCount();
    ASSERT_EQ(rows, 500 + 3);

    // .xlsx through its filter: every row, read back by openpyxl.
    m_saveAs = m_dir.filePath(QStringLiteral("week"));
    m_saveFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("文件导出成功！"));
    const QString xlsx = m_dir.filePath(QStringLiteral("week.xlsx"));
    ASSERT_TRUE(QFileInfo::exists(xlsx));
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import openpyxl")}) == 0) {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, openpyxl\n"
                                     "rows = list(openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]"
                                     ".iter_rows(values_only=True))\n"
                                     "print(len(rows)); print(rows[0][3]); print(rows[2][0]); print(rows[3][5])\n"
                                     "print(sum(1 for r in rows[3:] if r[0] is not None and r[6] is not None))\n"),
                      xlsx});
        ASSERT_TRUE(python.waitForFinished(300000));
        const QStringList out = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_GE(out.size(), 5) << python.readAllStandardError().toStdString();
        EXPECT_EQ(out.at(0), QString::number(3 + rows));
        EXPECT_EQ(out.at(1), QStringLiteral("操作记录"));
        EXPECT_EQ(out.at(2), QStringLiteral("操作用户"));
        result()->First();
        EXPECT_EQ(out.at(3), result()->FieldByName(QStringLiteral("OperationLog_ComputerIP"))->AsString());
        EXPECT_EQ(out.at(4), QString::number(rows));
    }

    // .csv through the typed extension, whatever the filter: the header and every row.
    m_boxes.clear();
    m_saveAs = m_dir.filePath(QStringLiteral("week.CSV"));
    m_saveFilter = QStringLiteral("Excel 97-2003 工作簿 (*.xls)");
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("文件导出成功！"));
    const QByteArray csv = readAll(m_saveAs);
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> lines = csv.mid(3).split('\n');
    ASSERT_EQ(lines.size(), rows + 2);   // the header, the records, nothing after the last CR LF
    EXPECT_EQ(QString::fromUtf8(lines.at(0)), QStringLiteral("操作用户,操作终端,操作时间,操作类型,操作内容,计算机IP地址,计算机名称\r"));
    EXPECT_TRUE(lines.at(rows + 1).isEmpty());
    EXPECT_EQ(m_dialogs, 2);
}

// The save dialog has the three types with .xls chosen and its extension, and no file name; it
// opens in the folder used last (the documents folder at first), also on a new page, and comes
// back to .xls whatever type was used last.
TEST_F(SystemRecordTest, SaveDialogProposesNoNameAndOpensInTheLastFolder)
{
    const auto expectXlsWithoutName = [this] {
        EXPECT_EQ(m_request.fileName, QString());
        EXPECT_EQ(m_request.selectedFilter, QStringLiteral("Excel 97-2003 工作簿 (*.xls)"));
        EXPECT_EQ(m_request.defaultExtension, QStringLiteral(".xls"));
    };
    queryWeek();
    m_saveAs.clear();
    m_frame->img_OperateExportButtonClick(nullptr);
    expectXlsWithoutName();

    const QString folder = m_dir.filePath(QStringLiteral("报表"));
    ASSERT_TRUE(QDir().mkpath(folder));
    m_saveAs = folder + QStringLiteral("/week");
    m_saveFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/week.xlsx")));

    m_frame.reset(static_cast<TSystemRecord_Frm *>(FrameFactory::create(QStringLiteral("SystemRecord_Frm"), nullptr)));
    queryWeek();
    m_saveAs.clear();
    m_frame->img_OperateExportButtonClick(nullptr);
    expectXlsWithoutName();
    EXPECT_EQ(m_request.directory, folder);
}

// The .xlsx opens ready to read: the grid's column widths, times as date-times in the grid's
// picture, numbers as numbers, the header bold and frozen, the operator named by name and
// number. The .xls keeps the number alone.
TEST_F(SystemRecordTest, XlsxIsReadyToReadAndNamesTheOperator)
{
    const QString python = xls::pythonWith(QStringLiteral("openpyxl"));
    if (python.isEmpty())
        GTEST_SKIP() << "no python3 with openpyxl (package python3-openpyxl)";
    TDllInterface record = ModuleState::held();
    const UnicodeString userNo(QStringLiteral("0001"));
    record.UserNo = userNo.handle();
    ModuleState::setHeld(record);
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("week.xlsx"));
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_TRUE(QFileInfo::exists(m_saveAs));
    const QStringList out = QString::fromUtf8(xls::runPython(python, QStringLiteral(
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
        "print(ws.freeze_panes)\n"
        "print(ws['A2'].value)\n"
        "print(all(c.font.b for c in ws[3][:7]), ws['A4'].font.b)\n"
        "print(' '.join('%.2f' % ws.column_dimensions[c].width for c in 'ABCDEFG'))\n"
        "print(sorted({'%s %s' % (type(r[2].value).__name__, r[2].number_format) for r in ws.iter_rows(min_row=4)}))\n"
        "print(sorted({type(c.value).__name__ for c in ws[4][7:] if c.value is not None}))\n"),
        {m_saveAs})).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(out.size(), 6);
    EXPECT_EQ(out[0], QStringLiteral("A4"));
    EXPECT_EQ(out[1], QStringLiteral("制表人：张三（0001）"));
    EXPECT_EQ(out[2], QStringLiteral("True False"));
    // Widths in characters of the workbook's default font: about (pixels - 5) / 7.
    const QStringList widths = out[3].split(QLatin1Char(' '));
    const int pixels[] = {103, 116, 152, 161, 317, 175, 198};
    ASSERT_EQ(widths.size(), 7);
    for (int c = 0; c < 7; ++c)
        EXPECT_NEAR(widths[c].toDouble(), (pixels[c] - 5) / 7.0, 1.0) << "column " << c;
    // At exactly midnight the time is left out, as in the grid.
    EXPECT_EQ(out[4], QStringLiteral("['datetime yyyy-mm-dd', 'datetime yyyy-mm-dd hh:mm:ss']"));
    EXPECT_TRUE(out[5].contains(QStringLiteral("'int'"))) << out[5].toStdString();

    m_saveAs = m_dir.filePath(QStringLiteral("week.xls"));
    m_frame->img_OperateExportButtonClick(nullptr);
    const Sheet sheet = parse(readAll(m_saveAs));
    EXPECT_EQ(sheet.labels.at(std::make_pair(1, 0)), QStringLiteral("制表人：0001"));
}

// The page from the keyboard: Ctrl+A ticks every item of a box; Enter in a picker queries; Tab
// goes from the pickers to 查询, the grid and 导出Excel; Space on 导出Excel exports.
TEST_F(SystemRecordTest, KeyboardReachesEverything)
{
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    m_frame->activateWindow();
    QTest::keyClick(m_frame->rzcb_OperationName, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_frame->rzcb_OperationTerminalNO, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_frame->rzcb_OperationName->CheckedCount(), 3);
    EXPECT_EQ(m_frame->N1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(m_frame->MenuItem2->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    setDays(QDate(2024, 5, 1), QDate(2024, 5, 7));
    QTest::keyClick(m_frame->dtp_OperationStop, Qt::Key_Return);
    waitForQueryEnd();
    ASSERT_NE(result(), nullptr) << "Enter in a picker did not query";
    EXPECT_EQ(result()->RecordCount(), 4);

    // Tab, with the grid full.
    m_frame->rzcb_OperationName->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_frame->rzcb_OperationName->hasFocus(); }));
    QStringList order{m_frame->rzcb_OperationName->objectName()};
    for (int tab = 0; tab < 12 && order.size() < 7; ++tab) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString now = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        if (order.last() != now)
            order << now;
    }
    EXPECT_EQ(order, (QStringList{"rzcb_OperationName", "rzcb_OperationTerminalNO", "dtp_OperationStart",
                                  "dtp_OperationStop", "img_OperateSelectButton", "cxgrd_SelectShowDBTableView1",
                                  "img_OperateExportButton"}));

    m_saveAs = m_dir.filePath(QStringLiteral("keys.xls"));
    QTest::keyClick(m_frame->img_OperateExportButton, Qt::Key_Space);
    EXPECT_TRUE(QFileInfo::exists(m_saveAs));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("文件导出成功！"));
}

// ---------------------------------------------------------------- sorting, filtering, counting

// A click on a header section: in its middle, or on its filter funnel.
void clickHeader(TcxGridDBTableView *view, int section, Qt::KeyboardModifiers modifiers = {}, bool funnel = false)
{
    QHeaderView *header = view->horizontalHeader();
    const int left = header->sectionViewportPosition(section);
    const int x = funnel ? left + header->sectionSize(section) - 10 : left + header->sectionSize(section) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, modifiers, QPoint(x, header->height() / 2));
}

// The grid's rows as shown, each its cells joined with "|".
QStringList shownRows(TcxGridDBTableView *view)
{
    QStringList rows;
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            cells << view->CellText(r, c);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

QWidget *filterPopup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("FilterPopup") && w->isVisible())
            return w;
    return nullptr;
}

TEST_F(SystemRecordTest, CountLineFollowsTheResultAndItsFilter)
{
    QLabel *count = m_frame->lbl_RecordCount;
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->geometry().top(), 549);
    EXPECT_TRUE(count->text().isEmpty());
    queryWeek();
    EXPECT_EQ(count->text(), QStringLiteral("共 3 条记录"));
    TcxGridDBTableView *view = m_frame->cxgrd_SelectShowDBTableView1;
    view->SetColumnFilter(m_frame->cxgrd_SelectShowDBTableView1Column2, {{}, QSet<QString>{QStringLiteral("T03")}, {}});
    EXPECT_EQ(count->text(), QStringLiteral("筛选后 1 / 3 条"));
    EXPECT_EQ(view->model()->rowCount(), 1);
    view->ClearFilters();
    EXPECT_EQ(count->text(), QStringLiteral("共 3 条记录"));

    // Thousands grouped; a query that finds nothing leaves the line empty again.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7350)"
         " INSERT INTO Tbl_OperationLog (SYSUser_ID, OperationLog_Time, Terminal_ID, OperationLog_Type)"
         " SELECT 1, '2024-05-02 10:00:00', 10, '查询' FROM n");
    queryWeek();
    EXPECT_EQ(count->text(), QStringLiteral("共 7,353 条记录"));
    setDays(QDate(2023, 1, 1), QDate(2023, 1, 2));
    query();
    EXPECT_TRUE(count->text().isEmpty());
}

TEST_F(SystemRecordTest, HeaderClicksSortTheDataSet)
{
    m_frame->resize(1280, 600);
    m_frame->show();
    queryWeek();
    TcxGridDBTableView *view = m_frame->cxgrd_SelectShowDBTableView1;
    clickHeader(view, 2);   // 操作时间
    EXPECT_EQ(result()->Sort(), QStringLiteral("[OperationLog_Time] ASC"));
    EXPECT_EQ(view->CellText(0, 2), QStringLiteral("2024-05-01"));
    EXPECT_EQ(view->CellText(2, 2), QStringLiteral("2024-05-07 23:59:59"));
    clickHeader(view, 2);   // again: descending
    EXPECT_EQ(result()->Sort(), QStringLiteral("[OperationLog_Time] DESC"));
    EXPECT_EQ(view->CellText(0, 2), QStringLiteral("2024-05-07 23:59:59"));
    // Shift adds a column; a plain click sorts by that one column alone (turned round, as it
    // was sorted already); Ctrl takes it out.
    clickHeader(view, 0, Qt::ShiftModifier);
    EXPECT_EQ(result()->Sort(), QStringLiteral("[OperationLog_Time] DESC, [SYSUser_NO] ASC"));
    EXPECT_EQ(shownRows(view).first().section(QLatin1Char('|'), 0, 2), QStringLiteral("0001|T03|2024-05-07 23:59:59"));
    clickHeader(view, 0);
    EXPECT_EQ(result()->Sort(), QStringLiteral("[SYSUser_NO] DESC"));
    EXPECT_EQ(shownRows(view).first().section(QLatin1Char('|'), 0, 0), QStringLiteral("0002"));
    EXPECT_EQ(shownRows(view).last().section(QLatin1Char('|'), 0, 0), QStringLiteral("0001"));
    clickHeader(view, 0, Qt::ControlModifier);
    EXPECT_EQ(result()->Sort(), QString());
    ASSERT_EQ(view->SortItems().size(), 0u);

    // The sort stays for the next result.
    clickHeader(view, 1);
    clickHeader(view, 1);
    queryWeek();
    EXPECT_EQ(result()->Sort(), QStringLiteral("[Terminal_NO] DESC"));
    EXPECT_EQ(view->CellText(0, 1), QStringLiteral("T03"));
}

TEST_F(SystemRecordTest, FunnelFiltersByTickedValuesAndText)
{
    m_frame->resize(1280, 600);
    m_frame->show();
    queryWeek();
    TcxGridDBTableView *view = m_frame->cxgrd_SelectShowDBTableView1;
    clickHeader(view, 1, {}, true);   // 操作终端's funnel
    QWidget *popup = filterPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(result()->Sort(), QString());   // the funnel does not sort
    auto *values = popup->findChild<QListWidget *>(QStringLiteral("FilterValues"));
    ASSERT_NE(values, nullptr);
    QStringList listed;
    for (int i = 0; i < values->count(); ++i)
        listed << values->item(i)->text();
    EXPECT_EQ(listed, (QStringList{"(全选)", "T01", "T02", "T03"}));
    values->item(2)->setCheckState(Qt::Unchecked);   // T02
    EXPECT_EQ(values->item(0)->checkState(), Qt::PartiallyChecked);
    popup->findChild<QPushButton *>(QStringLiteral("FilterOk"))->click();
    EXPECT_EQ(filterPopup(), nullptr);
    EXPECT_EQ(result()->RecordCount(), 2);
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("筛选后 2 / 3 条"));
    for (const QString &row : shownRows(view))
        EXPECT_FALSE(row.contains(QStringLiteral("|T02|")));

    // A text to find in another column narrows it further; "清除筛选" lifts one column's filter.
    clickHeader(view, 4, {}, true);   // 操作内容
    popup = filterPopup();
    ASSERT_NE(popup, nullptr);
    auto *text = popup->findChild<QLineEdit *>(QStringLiteral("FilterText"));
    ASSERT_NE(text, nullptr);
    text->setText(QStringLiteral("最后"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(shownRows(view), (QStringList{"0001|T03|2024-05-07 23:59:59|退出|最后一秒|127.0.0.1|STATION-1"}));
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("筛选后 1 / 3 条"));
    clickHeader(view, 1, {}, true);
    popup = filterPopup();
    ASSERT_NE(popup, nullptr);
    popup->findChild<QPushButton *>(QStringLiteral("FilterClear"))->click();
    EXPECT_EQ(result()->RecordCount(), 1);   // the text filter stays
    EXPECT_FALSE(view->ColumnFilter(m_frame->cxgrd_SelectShowDBTableView1Column2).active());

    // A new result comes unfiltered.
    queryWeek();
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("共 3 条记录"));
}

// The chart of the result: every ranked bar with its name and count; a bar's filter keeps the
// way back through an export and goes with a filter set by hand or a new result; the title
// and the saved picture tell the days, the count and the grid's filter.
TEST_F(SystemRecordTest, ChartRanksFiltersAndTitlesTheShownRecords)
{
    exec("INSERT INTO Tbl_Terminal (Terminal_ID, Terminal_NO, Terminal_Name) VALUES (13, '东门售票01', '东门')");
    addLog(2, 13, "2024-05-02 09:00:00", "售票", "售出 1 张");
    addLog(2, 13, "2024-05-02 10:00:00", "售票", "售出 1 张");
    m_frame.reset(static_cast<TSystemRecord_Frm *>(FrameFactory::create(QStringLiteral("SystemRecord_Frm"), nullptr)));
    m_frame->resize(1280, 600);
    m_frame->show();
    queryWeek();   // 5 records: 0002 three times, 东门售票01 twice
    QPushButton *button = m_frame->btn_Chart;
    RecordChartPanel *chart = m_frame->pnl_Chart;
    button->click();
    ASSERT_TRUE(chart->isVisible());

    struct Expected
    {
        RecordRanking *ranking;
        QStringList names;
        QStringList counts;
    };
    for (const Expected &e : {Expected{chart->operatorChart(), {"0002", "0001"}, {"3", "2"}},
                              Expected{chart->terminalChart(), {"东门售票01", "T01", "T02", "T03"}, {"2", "1", "1", "1"}}}) {
        ASSERT_EQ(e.ranking->rows(), e.names.size());
        for (int rank = 0; rank < e.ranking->rows(); ++rank) {
            const QLabel *name = e.ranking->nameLabel(rank);
            const QLabel *count = e.ranking->countLabel(rank);
            EXPECT_EQ(name->text(), e.names[rank]) << "cut or missing";
            EXPECT_EQ(count->text(), e.counts[rank]);
            EXPECT_TRUE(name->isVisible() && count->isVisible());
            // Name, bar and count side by side, in the row's height, the count past the bar's end.
            EXPECT_LE(name->geometry().right(), e.ranking->barRect(rank).left());
            EXPECT_LT(e.ranking->barRect(rank).right(), count->geometry().left());
            EXPECT_LE(count->geometry().right(), e.ranking->width());
            EXPECT_GE(name->height(), name->fontMetrics().height());
        }
    }
    EXPECT_EQ(chart->title(), QStringLiteral("操作记录 2024-05-01 至 2024-05-07，共 5 条"));
    const QImage picture = chart->picture();
    const QRect charts = chart->timeChart()->geometry().united(chart->terminalChart()->geometry());
    EXPECT_EQ(picture.size(), QSize(charts.right() + charts.left() + 1, 32 + charts.height() + charts.left()) * 2)
        << "the page's heading, hint and button are not the picture's";

    // Resting on a stack tells its counts; the tip goes with the chart, and a hover the view
    // replays once the chart is hidden shows none.
    auto *stacks = qobject_cast<QAbstractBarSeries *>(chart->timeChart()->chart()->series().value(0));
    ASSERT_TRUE(stacks && !stacks->barSets().isEmpty());
    QBarSet *stack = stacks->barSets().first();
    emit stack->hovered(true, 1);
    EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("05-02"))) << QToolTip::text().toStdString();

    // A bar's filter: the grid shows its records, the button leads back, and stays so through
    // an export (which hides a field meanwhile).
    chart->selectOperator(0);
    EXPECT_FALSE(chart->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); })) << "the tip stays over the grid";
    emit stack->hovered(true, 1);
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("筛选后 3 / 5 条"));
    EXPECT_EQ(button->text(), QStringLiteral("返回图表(&C)"));
    m_saveAs = m_dir.filePath(QStringLiteral("three.xls"));
    m_frame->img_OperateExportButtonClick(nullptr);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("文件导出成功！"));
    EXPECT_EQ(button->text(), QStringLiteral("返回图表(&C)"));
    EXPECT_TRUE(chart->hasSelection());
    button->click();   // back: the whole result charted
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("共 5 条记录"));
    EXPECT_EQ(chart->data().records(), 5);

    // The operator's own filters are named in the title; a bar's filter they change becomes theirs.
    TcxGridDBTableView *view = m_frame->cxgrd_SelectShowDBTableView1;
    view->SetColumnFilter(m_frame->cxgrd_SelectShowDBTableView1Column2,
                          {{}, QSet<QString>{QStringLiteral("T01"), QStringLiteral("T02"), QStringLiteral("T03"), QStringLiteral("东门售票01")}, {}});
    view->SetColumnFilter(m_frame->cxgrd_SelectShowDBTableView1Column5, {{}, std::nullopt, QStringLiteral("售出")});
    EXPECT_EQ(chart->title(), QStringLiteral("操作记录 2024-05-01 至 2024-05-07，共 3 条（筛选：操作终端 T01、T02、T03 等 4 项；操作内容含“售出”）"));
    view->ClearFilters();
    chart->selectTerminal(0);
    EXPECT_EQ(button->text(), QStringLiteral("返回图表(&C)"));
    view->SetColumnFilter(m_frame->cxgrd_SelectShowDBTableView1Column2, {{}, QSet<QString>{QStringLiteral("T01")}, {}});
    EXPECT_EQ(button->text(), QStringLiteral("图表(&C)"));
    EXPECT_FALSE(chart->hasSelection());
    view->ClearFilters();
    chart->selectTerminal(0);
    queryWeek();
    EXPECT_EQ(button->text(), QStringLiteral("图表(&C)"));
    EXPECT_FALSE(chart->hasSelection());
}

// The export writes the records the grid shows, in the order shown, whatever the format.
TEST_F(SystemRecordTest, SortedAndFilteredGridExportsTheShownRowsInTheirOrder)
{
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
         " INSERT INTO Tbl_OperationLog (SYSUser_ID, OperationLog_Time, Terminal_ID, OperationLog_Type,"
         " OperationLog_Content, OperationLog_ComputerIP, OperationLog_ComputerName)"
         " SELECT 1 + i % 2, datetime('2024-05-02 00:00:00', '+' || (i * 3571) || ' seconds'), 10 + i % 3,"
         " CASE i % 3 WHEN 0 THEN '售票' WHEN 1 THEN '退票' ELSE '登录' END, '业务 ' || i, '10.0.0.' || i, 'PC-' || i"
         " FROM n");
    queryWeek();
    TcxGridDBTableView *view = m_frame->cxgrd_SelectShowDBTableView1;
    view->SetColumnFilter(m_frame->cxgrd_SelectShowDBTableView1Column4,
                          {{}, QSet<QString>{QStringLiteral("售票"), QStringLiteral("退票")}, {}});
    view->SortBy(m_frame->cxgrd_SelectShowDBTableView1Column2, true);
    view->SortBy(m_frame->cxgrd_SelectShowDBTableView1Column3, false, true);
    const QStringList shown = shownRows(view);
    ASSERT_EQ(shown.size(), 41);   // 40 of these, one of the fixture
    ASSERT_NE(shown.first(), shown.last());

    const auto check = [&](const QList<QStringList> &written, const char *format) {
        ASSERT_EQ(written.size(), shown.size()) << format;
        for (int r = 0; r < shown.size(); ++r)
            EXPECT_EQ(written.at(r).mid(0, 7).join(QLatin1Char('|')), shown.at(r)) << format << " row " << r;
    };
    // .xls: the LABEL texts of the data rows (every shown column is text).
    m_saveAs = m_dir.filePath(QStringLiteral("shown.xls"));
    m_frame->img_OperateExportButtonClick(nullptr);
    const Sheet xls = parse(readAll(m_saveAs));
    QList<QStringList> xlsRows;
    for (int r = 3; xls.labels.count({r, 0}); ++r) {
        QStringList cells;
        for (int c = 0; c < 7; ++c)
            cells << xls.labels.at({r, c});
        xlsRows << cells;
    }
    check(xlsRows, "xls");
    // .csv: the lines after the header.
    m_saveAs = m_dir.filePath(QStringLiteral("shown.csv"));
    m_frame->img_OperateExportButtonClick(nullptr);
    QList<QStringList> csvRows;
    const QList<QByteArray> lines = readAll(m_saveAs).mid(3).split('\n');
    for (int i = 1; i < lines.size(); ++i)
        if (!lines.at(i).isEmpty())
            csvRows << QString::fromUtf8(lines.at(i)).trimmed().split(QLatin1Char(','));
    check(csvRows, "csv");
    // .xlsx, read by openpyxl.
    m_saveAs = m_dir.filePath(QStringLiteral("shown.xlsx"));
    m_frame->img_OperateExportButtonClick(nullptr);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, openpyxl\n"
                                 "for row in list(openpyxl.load_workbook(sys.argv[1]).worksheets[0]"
                                 ".iter_rows(values_only=True))[3:]:\n"
                                 "    print('|'.join('' if v is None else str(v) for v in row[:7]))\n"),
                  m_saveAs});
    ASSERT_TRUE(python.waitForFinished(60000));
    if (python.exitCode() == 0) {
        QList<QStringList> xlsxRows;
        for (const QString &line : QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            xlsxRows << line.split(QLatin1Char('|'));
        check(xlsxRows, "xlsx");
    }
    EXPECT_EQ(m_boxes.size(), 3u);   // three times "文件导出成功！"
    // The grid is as it was.
    EXPECT_EQ(shownRows(view), shown);
}

// ---------------------------------------------------------------- a query that takes a while

// The rows are read in slices: the window's event loop runs meanwhile, a busy panel shows
// how many have been read, and the grid shows the result once it is complete.
TEST_F(SystemRecordTest, LongQueryKeepsTheWindowAlive)
{
    addWeekOfLogs(m_connection, 150000);
    m_frame->setBusyPanelDelay(0);
    m_frame->show();
    int ticks = 0;
    int gridRows = -1;
    QString busyText;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!m_frame->Querying())
            return;
        ++ticks;
        gridRows = qMax(gridRows, m_frame->cxgrd_SelectShowDBTableView1->model()->rowCount());
        if (m_frame->pnl_QueryBusy->isVisible())
            busyText = m_frame->lbl_QueryBusy->text();
    });
    watch.start();
    queryWeek();
    watch.stop();
    EXPECT_GT(ticks, 2);
    EXPECT_EQ(gridRows, 0);   // nothing shows before the last row is in
    EXPECT_TRUE(busyText.startsWith(QStringLiteral("正在查询，已读取 "))) << busyText.toStdString();
    EXPECT_TRUE(busyText.endsWith(QStringLiteral(" 条记录……")));
    EXPECT_FALSE(m_frame->pnl_QueryBusy->isVisible());
    EXPECT_FALSE(m_frame->Querying());
    ASSERT_NE(result(), nullptr);
    EXPECT_EQ(result()->RecordCount(), 150003);
    EXPECT_EQ(m_frame->cxgrd_SelectShowDBTableView1->model()->rowCount(), 150003);
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("共 150,003 条记录"));
    EXPECT_TRUE(m_boxes.empty());
}

// "停止" ends the statement at once and leaves the grid empty, without a message; buttons
// pressed meanwhile do nothing; the next query runs as ever.
TEST_F(SystemRecordTest, StopEndsTheQueryAndLeavesTheGridEmpty)
{
    addWeekOfLogs(m_connection, 150000);
    m_frame->setBusyPanelDelay(0);
    m_frame->show();
    bool stopped = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!m_frame->pnl_QueryBusy->isVisible())
            return;
        watch.stop();
        m_frame->img_OperateSelectButtonClick(nullptr);   // must not start a second query
        m_frame->img_OperateExportButtonClick(nullptr);   // nor an export
        auto *stop = m_frame->pnl_QueryBusy->findChild<QPushButton *>(QStringLiteral("btn_StopQuery"));
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(stop->text(), QStringLiteral("停止"));
        stop->click();   // cancels the statement running now, or ends the reading between slices
        stopped = true;
    });
    watch.start();
    queryWeek();
    EXPECT_TRUE(stopped);
    // The query ended at the press; its statement, cancelled, leaves the connection soon.
    QElapsedTimer watchdog;
    watchdog.start();
    while ((m_connection.Busy() || m_frame->Adoqry_SelectRecord->OpeningAsync()) && watchdog.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(m_frame->Adoqry_SelectRecord->OpeningAsync());
    EXPECT_FALSE(m_connection.Busy());
    EXPECT_EQ(result(), nullptr);
    EXPECT_EQ(m_frame->cxgrd_SelectShowDBTableView1->model()->rowCount(), 0);
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("查询已停止"));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(m_dialogs, 0);
    EXPECT_FALSE(m_frame->pnl_QueryBusy->isVisible());

    // The next query's start takes the line away.
    QString lineWhileQuerying = QStringLiteral("not seen");
    QTimer again;
    again.setInterval(0);
    QObject::connect(&again, &QTimer::timeout, [&] {
        if (m_frame->Querying()) {
            lineWhileQuerying = m_frame->lbl_RecordCount->text();
            again.stop();
        }
    });
    again.start();
    queryWeek();
    EXPECT_EQ(lineWhileQuerying, QString());
    ASSERT_NE(result(), nullptr);
    EXPECT_EQ(result()->RecordCount(), 150003);
}

// A result that outgrows the memory budget stops, frees what was read and tells the operator
// to narrow the query; the same query fits a budget large enough.
TEST_F(SystemRecordTest, ResultBeyondTheMemoryBudgetIsRefusedWithAdvice)
{
    addWeekOfLogs(m_connection, 20000);
    m_frame->setMemoryBudget(256 * 1024);
    queryWeek();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("查询失败：查询结果太大，超出了可用的内存。请缩小日期范围，或减少所选的操作用户和操作终端后再查询。"));
    EXPECT_TRUE(m_boxes[0].details.contains(QStringLiteral("memory budget"))) << m_boxes[0].details.toStdString();
    EXPECT_EQ(result(), nullptr);
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("查询失败"));

    m_boxes.clear();
    m_frame->setMemoryBudget(256 * 1024 * 1024);
    queryWeek();
    EXPECT_TRUE(m_boxes.empty());
    ASSERT_NE(result(), nullptr);
    EXPECT_GT(result()->RecordCount(), 20000);
}

// Esc, pressed as a key while the query waits for another connection's lock, reaches the
// window at once: the query ends as stopped, not as failed at the end of its lock wait. In a
// real X server the key comes from the X server (xdotool).
TEST_F(SystemRecordTest, EscWhileTheQueryWaitsForALockStopsIt)
{
    addWeekOfLogs(m_connection, 10);
    TADOConnection side;
    side.SetConnectionString(SuiteDb::connectionString(m_file));
    side.Open();
    side.Execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
    side.Execute(QStringLiteral("BEGIN EXCLUSIVE"));
    side.Execute(QStringLiteral("UPDATE Tbl_OperationLog SET OperationLog_Type = OperationLog_Type"));
    m_frame->show();
    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    m_frame->rzcb_OperationName->SetChecked(0, true);
    m_frame->MenuItem1->trigger();
    setDays(QDate(2024, 5, 1), QDate(2024, 5, 7));
    m_frame->img_OperateSelectButtonClick(nullptr);
    QElapsedTimer watchdog;
    watchdog.start();
    while (!m_frame->pnl_QueryBusy->isVisible() && watchdog.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(m_frame->Querying()) << "the query ended before the key: the lock did not hold it";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !xdotool.isEmpty())
        QProcess::startDetached(xdotool, {QStringLiteral("key"), QStringLiteral("Escape")});
    else
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_frame.get(), Qt::Key_Escape);
    waitForQueryEnd();
    EXPECT_EQ(m_frame->lbl_RecordCount->text(), QStringLiteral("查询已停止"));
    EXPECT_TRUE(m_boxes.empty()) << "the lock wait ran out before the key got through";
    side.Execute(QStringLiteral("ROLLBACK"));
}

// The main window lets go of the frame while its query reads: the frame goes at once, its
// statement is cancelled and the connection serves the next caller (a table it read can even
// be dropped); the query's end finds the frame gone.
TEST_F(SystemRecordTest, FrameLetGoDuringAQueryEndsItsStatementAndGoesAtOnce)
{
    addWeekOfLogs(m_connection, 150000);
    m_frame->rzcb_OperationName->SetChecked(0, true);
    m_frame->rzcb_OperationName->SetChecked(1, true);
    m_frame->MenuItem1->trigger();
    setDays(QDate(2024, 5, 1), QDate(2024, 5, 7));
    m_frame->img_OperateSelectButtonClick(nullptr);
    ASSERT_TRUE(m_frame->Querying());
    EXPECT_FALSE(m_frame->releaseWhenIdle());   // no export runs: it may go now
    m_frame.reset();
    bool connectionFree = false;
    try {
        m_connection.Execute(QStringLiteral("DROP TABLE Tbl_OperationLog"));
        connectionFree = true;
    } catch (const EDatabaseError &) {
    }
    EXPECT_TRUE(connectionFree);
    QCoreApplication::processEvents();   // a late end of the query must find nothing to touch
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(SystemRecordTest, DestructionReleasesTheToolboxAndTheResult)
{
    queryWeek();
    ASSERT_NE(PublicClass, nullptr);
    m_frame.reset();
    EXPECT_EQ(PublicClass, nullptr);
}

} // namespace

// The main window lets go of the frame while its export is letting events through: the
// export stops behind its current cell, nothing is left behind, and the frame releases
// itself once the export has returned instead of being deleted under it.
TEST_F(SystemRecordTest, FrameLetGoDuringAnExportStopsItAndReleasesItself)
{
    queryWeek();
    m_saveAs = m_dir.filePath(QStringLiteral("new.xls"));
    QPointer<TSystemRecord_Frm> frame = m_frame.get();
    EXPECT_FALSE(frame->releaseWhenIdle());   // idle: the caller may delete it at once

    bool deferred = false;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("FProgressForm") && w->isVisible()) {
                timer.stop();
                deferred = frame->releaseWhenIdle();
                m_frame.release();   // the frame now owns its own end
                return;
            }
    });
    timer.start();
    frame->img_OperateExportButtonClick(nullptr);

    EXPECT_TRUE(deferred);
    EXPECT_FALSE(QFileInfo::exists(m_saveAs));
    EXPECT_TRUE(m_boxes.empty());
    ASSERT_FALSE(frame.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
}
