#include "ui/SystemRecord_U.h"

#include "common/DbFailure.h"
#include "common/ModuleState.h"
#include "common/Public_U.h"
#include "common/SqlText.h"
#include "export/BiffRecords.h"
#include "export/DBGridEhToExcel.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/DB.h"
#include "runtime/os/LocaleFormats.h"
#include "runtime/strings/SuiteString.h"
#include "runtime/vcl/CheckComboBox.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/Image.h"
#include "runtime/vcl/Resources.h"
#include "runtime/vcl/RzPanel.h"
#include "ui/FormStyle.h"
#include "ui/RecordChartPanel.h"

#include <QLoggingCategory>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>

#include <iterator>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QSettings>
#include <QTimer>
#include <QStandardPaths>
#include <QLabel>
#include <QMenu>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcRecords, "sysmonitor.records")

const QString kPictureStyle = QStringLiteral("PNGTYPE");

using ModuleState::guarded;
using ModuleState::messageBox;

QLabel *makeLabel(QWidget *parent, const QString &name, const QString &caption, int left, int top,
                  const QFont &font)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    label->move(left, top);
    label->adjustSize();
    return label;
}

TbsSkinCheckComboBox *makeCheckCombo(QWidget *parent, const QString &name, const QRect &bounds, QMenu *menu)
{
    auto *box = new TbsSkinCheckComboBox(parent);
    box->setObjectName(name);
    box->setGeometry(bounds);
    box->setFont(FormStyle::font(u"宋体", 14));
    const QColor text(0x67, 0x48, 0x2C);
    FormStyle::setColors(box, {{QPalette::Text, text}, {QPalette::ButtonText, text}, {QPalette::WindowText, text}});
    box->SetPopupMenu(menu);
    box->SetDropDownCount(8);
    return box;
}

QDateEdit *makeDatePicker(QWidget *parent, const QString &name, const QRect &bounds)
{
    auto *picker = new QDateEdit(parent);
    picker->setObjectName(name);
    picker->setGeometry(bounds);
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker->setDate(QDate::currentDate());
    return picker;
}

TImage *makeButton(QWidget *parent, const QString &name, const QRect &bounds, const QString &resting)
{
    auto *image = new TImage(parent);
    image->setObjectName(name);
    image->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
    image->setCursor(Qt::PointingHandCursor);
    try {
        image->SetPicture(Resources::loadPicture(ModuleState::resourcePrefix(), kPictureStyle, resting, "PNG"));
    } catch (const std::exception &) {
        // Resting picture missing from this build: the button still works.
    }
    return image;
}

// An identifier read as an integer; nothing for a null or for a value that is not one.
std::optional<qint64> identifierOf(TField *field)
{
    if (field->IsNull())
        return std::nullopt;
    switch (field->DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        return field->AsLargeInt();
    default:
        break;
    }
    bool ok = false;
    const qint64 value = field->AsString().trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Adds each row's number to `box` and its identifier, in decimal, to `ids`; a row whose
// identifier is not an integer is left out, so that only integers reach a statement.
void loadChoices(TADOQuery *query, const QString &numberField, const QString &idField, TbsSkinCheckComboBox *box,
                 QStringList *ids)
{
    for (query->First(); !query->Eof(); query->Next()) {
        const std::optional<qint64> id = identifierOf(query->FieldByName(idField));
        if (!id)
            continue;
        box->AddItem(query->FieldByName(numberField)->AsString());
        ids->append(QString::number(*id));
    }
}

// The fields the export needs that the result lacks: the grid's columns and the hidden log
// identifier.
QStringList missingExportFields(TDataSet *dataSet, const TcxGridDBTableView *view)
{
    QStringList needed{QStringLiteral("OperationLog_ID")};
    for (int i = 0; i < view->ColumnCount(); ++i)
        needed << view->Columns(i)->FieldName();
    QStringList missing;
    for (const QString &name : needed)
        if (!dataSet->FindField(name) && !missing.contains(name))
            missing << name;
    return missing;
}

// Joins entry i of `ids` for every ticked item i, in item order.
QString checkedIds(const TbsSkinCheckComboBox *box, const QStringList &ids)
{
    QStringList taken;
    for (int i = 0; i < box->ItemsCount(); ++i)
        if (box->Checked(i) && i < ids.size())
            taken << ids.at(i);
    return taken.join(QLatin1Char(','));
}

// Sheet rows before the first record: title, maker line and header.
constexpr int kSheetHeadRows = 3;

// The operator's own settings of this page (the folder of the last export).
QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/suite/sysmonitor.ini");
}

// The last export's folder; the documents folder before the first.
QString lastExportFolder()
{
    const QSettings settings(settingsFile(), QSettings::IniFormat);
    QString folder = settings.value(QStringLiteral("Export/Folder")).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return folder;
}

void rememberExportFolder(const QString &folder)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Export/Folder"), folder);
}

TADOConnection *mainConnection()
{
    return ModuleState::held().MainADOC;
}

// Milliseconds of reading between two calls of a query's `between`.
constexpr int kQuerySlice = 15;

// A statement that failed because the session was found gone: the server ended it while the
// connection was idle (the driver finds out only at the next statement, which it fails).
bool sessionWasLost(const std::exception &error)
{
    const auto *database = dynamic_cast<const EDatabaseError *>(&error);
    return database && database->kind() == DbErrorKind::ConnectionLost;
}

bool openList(TADOQuery *query, const QStringList &lines, const std::function<bool(int)> &between,
              DbFailure *failure, bool retried = false)
{
    try {
        query->SetConnection(mainConnection());
        query->Close();
        query->SQL().clear();
        query->SQL() << lines;
        // On the connection's worker, the window alive meanwhile.
        if (!between) {
            query->Open();
        } else {
            query->BeginOpen();
            while (!query->ContinueOpen(kQuerySlice)) {
                if (!between(query->RowsRead())) {
                    query->CancelOpen();
                    return false;
                }
            }
        }
        return query->RecordCount() > 0;
    } catch (const std::exception &error) {
        // A read is run once more on a fresh session, so that a page opened or a query asked
        // after such a drop works at the first click; a server still away fails it again.
        if (!retried && sessionWasLost(error))
            return openList(query, lines, between, failure, true);
        const DbFailure described = describeDbFailure(error);
        qWarning("操作记录：查询失败：%s", qUtf8Printable(described.details));
        if (failure)
            *failure = described;
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------- module-level routines

bool OpenTerminalList(TADOQuery *query, DbFailure *failure)
{
    return openList(query, {QStringLiteral("select Distinct Terminal_NO,Terminal_ID,Terminal_Name"),
                            QStringLiteral("from Tbl_Terminal "),
                            QStringLiteral("ORDER BY Terminal_NO")}, {}, failure);
}

bool OpenUserList(TADOQuery *query, DbFailure *failure)
{
    return openList(query, {QStringLiteral("select SYSUser_NO,sysuser_ID"),
                            QStringLiteral("from Tbl_SYSuser "),
                            QStringLiteral("ORDER BY SYSUser_NO")}, {}, failure);
}

namespace {

QStringList recordQueryLines(const QString &StartTime, const QString &StopTime, const QString &UserList,
                             const QString &TerminalList)
{
    return {QStringLiteral("select a.*,b.SYSUser_NO,c.Terminal_NO "),
                     QStringLiteral("from Tbl_OperationLog a,Tbl_SYSUser b,Tbl_Terminal c"),
                     QStringLiteral("where a.OperationLog_Time >= ") + sqlQuote(StartTime)
                         + QStringLiteral("and a.OperationLog_Time <= ") + sqlQuote(StopTime),
                     QStringLiteral("and a.SYSUser_ID in( ") + UserList
                         + QStringLiteral(") and  a.Terminal_ID in ( ") + TerminalList + QStringLiteral(")"),
                     QStringLiteral("and a.SYSUser_ID=b.SYSUser_ID and  a.Terminal_ID =c.Terminal_ID")};
}

} // namespace

bool OpenRecordQuery(TADOQuery *&query, const QString &StartTime, const QString &StopTime,
                     const QString &UserList, const QString &TerminalList, const std::function<bool(int)> &between,
                     DbFailure *failure)
{
    return openList(query, recordQueryLines(StartTime, StopTime, UserList, TerminalList), between, failure);
}

// ---------------------------------------------------------------- frame

TSystemRecord_Frm::TSystemRecord_Frm(QWidget *OW) : QWidget(OW)
{
    const qint64 budgetMB = QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("Query/MemoryBudgetMB")).toLongLong();
    if (budgetMB > 0)
        m_memoryBudget = budgetMB << 20;
    buildComponents();
    buildChart();
    SysUserIDList = new QStringList;
    TerminalIDList = new QStringList;
    auto *publicClass = new TPublicClass;
    PublicClass = publicClass;
    m_publicClass = publicClass;

    auto temporary = std::make_unique<TADOQuery>(nullptr);
    try {
        dtp_OperationStart->setDate(QDate::currentDate());
        dtp_OperationStop->setDate(QDate::currentDate());
        // A list that cannot be loaded says so below the grid and on its box.
        QStringList failed;
        const auto listFailed = [&](TbsSkinCheckComboBox *box, const QString &what, const DbFailure &failure) {
            box->setToolTip(QStringLiteral("%1未能加载：%2").arg(what, failure.summary));
            failed << what;
            lbl_Notice->setToolTip(failure.summary);
        };
        DbFailure failure;
        if (OpenTerminalList(temporary.get(), &failure))
            loadChoices(temporary.get(), QStringLiteral("Terminal_NO"), QStringLiteral("Terminal_ID"),
                        rzcb_OperationTerminalNO, TerminalIDList);
        else if (!failure.summary.isEmpty())
            listFailed(rzcb_OperationTerminalNO, QStringLiteral("操作终端列表"), failure);
        failure = {};
        if (OpenUserList(temporary.get(), &failure))
            loadChoices(temporary.get(), QStringLiteral("SYSuser_NO"), QStringLiteral("SYSuser_ID"), rzcb_OperationName,
                        SysUserIDList);
        else if (!failure.summary.isEmpty())
            listFailed(rzcb_OperationName, QStringLiteral("操作用户列表"), failure);
        if (!failed.isEmpty()) {
            lbl_Notice->setText(QStringLiteral("%1未能加载，请检查数据库后重新打开本页").arg(failed.join(QStringLiteral("和"))).toHtmlEscaped());
            FormStyle::setColors(lbl_Notice, {{QPalette::WindowText, QColor(0x9C, 0x1C, 0x00)}});
        }
        temporary->Close();
    } catch (...) {
        // The frame is not built after all: release what it made before the error goes on.
        temporary.reset();
        if (PublicClass == publicClass)
            PublicClass = nullptr;
        delete publicClass;
        m_publicClass = nullptr;
        delete SysUserIDList;
        delete TerminalIDList;
        SysUserIDList = nullptr;
        TerminalIDList = nullptr;
        throw;
    }
}

TSystemRecord_Frm::~TSystemRecord_Frm()
{
    delete cxgrd_SelectShow;
    cxgrd_SelectShow = nullptr;
    cxgrd_SelectShowDBTableView1 = nullptr;
    cxgrd_SelectShowLevel1 = nullptr;
    cxgrd_SelectShowDBTableView1Column1 = cxgrd_SelectShowDBTableView1Column2 = nullptr;
    cxgrd_SelectShowDBTableView1Column3 = cxgrd_SelectShowDBTableView1Column4 = nullptr;
    cxgrd_SelectShowDBTableView1Column5 = cxgrd_SelectShowDBTableView1Column6 = nullptr;
    cxgrd_SelectShowDBTableView1Column7 = nullptr;

    // Only this frame's own toolbox object: a frame released after a running export may
    // outlive the next frame, which has made its own.
    if (PublicClass == m_publicClass)
        PublicClass = nullptr;
    delete m_publicClass;
    m_publicClass = nullptr;
    delete SysUserIDList;
    delete TerminalIDList;
    if (Adoqry_SelectRecord) {
        if (ds_RecordInfo && ds_RecordInfo->DataSet() == Adoqry_SelectRecord)
            ds_RecordInfo->SetDataSet(nullptr);
        try {
            Adoqry_SelectRecord->Close();
        } catch (...) {
        }
        delete Adoqry_SelectRecord;
        Adoqry_SelectRecord = nullptr;
    }
    SysUserIDList = nullptr;
    TerminalIDList = nullptr;
}

bool TSystemRecord_Frm::releaseWhenIdle()
{
    // A query needs no waiting for: its statement is cancelled with its data set, and its
    // end finds the frame gone.
    StopQuery();
    if (!m_exporting)
        return false;
    m_releaseRequested = true;
    if (m_activeExporter)
        m_activeExporter->Abort();
    return true;
}

void TSystemRecord_Frm::StopQuery()
{
    if (!m_querying)
        return;
    // The query ends here and now, whatever the driver does with the cancel (a silent
    // server may never answer it); its statement's end, when it comes, is ignored.
    endQueryState();
    lbl_RecordCount->setText(QStringLiteral("查询已停止"));
    if (Adoqry_SelectRecord)
        Adoqry_SelectRecord->CancelAsync();
}

void TSystemRecord_Frm::endQueryState()
{
    m_querying = false;
    m_busyShow->stop();
    m_busyRows->stop();
    const bool hadFocus = btn_StopQuery->hasFocus();
    pnl_QueryBusy->hide();
    if (hadFocus && m_focusBeforeQuery)
        m_focusBeforeQuery->setFocus(Qt::OtherFocusReason);
}

void TSystemRecord_Frm::showRowsRead()
{
    const int rows = Adoqry_SelectRecord ? Adoqry_SelectRecord->AsyncRowsRead() : 0;
    lbl_QueryBusy->setText(QStringLiteral("正在查询，已读取 %1 条记录……").arg(LocaleFormats::formatFloat(rows, 0, true)));
}

void TSystemRecord_Frm::buildBusyPanel()
{
    pnl_QueryBusy = new QFrame(this);
    pnl_QueryBusy->setObjectName(QStringLiteral("pnl_QueryBusy"));
    pnl_QueryBusy->setGeometry(27 + (1223 - 380) / 2, 124 + (399 - 96) / 2, 380, 96);
    pnl_QueryBusy->setFrameStyle(QFrame::Box | QFrame::Plain);
    pnl_QueryBusy->setAutoFillBackground(true);
    FormStyle::setColors(pnl_QueryBusy, {{QPalette::Window, Qt::white}, {QPalette::WindowText, QColor(0x67, 0x48, 0x2C)}});
    const QFont font = FormStyle::font(13);
    lbl_QueryBusy = new QLabel(pnl_QueryBusy);
    lbl_QueryBusy->setObjectName(QStringLiteral("lbl_QueryBusy"));
    lbl_QueryBusy->setFont(font);
    lbl_QueryBusy->setGeometry(20, 12, 340, 20);
    pb_QueryBusy = new QProgressBar(pnl_QueryBusy);
    pb_QueryBusy->setObjectName(QStringLiteral("pb_QueryBusy"));
    pb_QueryBusy->setGeometry(20, 40, 340, 12);
    pb_QueryBusy->setRange(0, 0);   // busy: how many rows will come is not known
    pb_QueryBusy->setTextVisible(false);
    btn_StopQuery = new QPushButton(QStringLiteral("停止"), pnl_QueryBusy);
    btn_StopQuery->setObjectName(QStringLiteral("btn_StopQuery"));
    btn_StopQuery->setFont(font);
    btn_StopQuery->setGeometry(155, 62, 70, 26);
    btn_StopQuery->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(btn_StopQuery, &QPushButton::clicked, this, &TSystemRecord_Frm::StopQuery);
    // The panel shows a moment after the press, also before the first row, and its count of
    // rows read is refreshed while it shows.
    m_busyShow = new QTimer(this);
    m_busyShow->setSingleShot(true);
    connect(m_busyShow, &QTimer::timeout, this, [this] {
        showRowsRead();
        pnl_QueryBusy->raise();
        pnl_QueryBusy->show();
        // Esc must reach the stop button: a date or list box holding the focus would take it.
        m_focusBeforeQuery = window()->focusWidget();
        btn_StopQuery->setFocus(Qt::OtherFocusReason);
        m_busyRows->start();
    });
    m_busyRows = new QTimer(this);
    m_busyRows->setInterval(100);
    connect(m_busyRows, &QTimer::timeout, this, &TSystemRecord_Frm::showRowsRead);
    pnl_QueryBusy->hide();
}

void TSystemRecord_Frm::buildComponents()
{
    setObjectName(QStringLiteral("SystemRecord_Frm"));
    resize(1280, 600);
    setAutoFillBackground(true);
    FormStyle::setColors(this, {{QPalette::Window, QColor(0xEF, 0xEF, 0xEF)}});
    buildMenus();   // first: the combo boxes name them
    buildFilterBar();
    buildGrid();
    buildFooter();
    buildBusyPanel();
    setUpKeyboard();
    connectButtons();
}

// The two pop-up menus of the combo boxes: select all, select none.
void TSystemRecord_Frm::buildMenus()
{
    pm_UserSelect = new QMenu(this);
    pm_UserSelect->setObjectName(QStringLiteral("pm_UserSelect"));
    N1 = pm_UserSelect->addAction(QStringLiteral("选择所有"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = pm_UserSelect->addAction(QStringLiteral("取消选择"));
    N2->setObjectName(QStringLiteral("N2"));
    pm_TerminalSelect = new QMenu(this);
    pm_TerminalSelect->setObjectName(QStringLiteral("pm_TerminalSelect"));
    MenuItem1 = pm_TerminalSelect->addAction(QStringLiteral("选择所有"));
    MenuItem1->setObjectName(QStringLiteral("MenuItem1"));
    MenuItem2 = pm_TerminalSelect->addAction(QStringLiteral("取消选择"));
    MenuItem2->setObjectName(QStringLiteral("MenuItem2"));
    // Shown beside the items and working while a menu is open; the same keys work on the boxes.
    for (QAction *all : {N1, MenuItem1})
        all->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    for (QAction *none : {N2, MenuItem2})
        none->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    for (QAction *action : {N1, N2, MenuItem1, MenuItem2})
        action->setShortcutVisibleInContextMenu(true);
    connect(N1, &QAction::triggered, this, [this] { guarded([this] { N1Click(N1); }); });
    connect(N2, &QAction::triggered, this, [this] { guarded([this] { N2Click(N2); }); });
    connect(MenuItem1, &QAction::triggered, this, [this] { guarded([this] { MenuItem1Click(MenuItem1); }); });
    connect(MenuItem2, &QAction::triggered, this, [this] { guarded([this] { MenuItem2Click(MenuItem2); }); });
}

// The bar above the grid: operators, days, terminals and the query button.
void TSystemRecord_Frm::buildFilterBar()
{
    RzPanel4 = new TRzPanel(this);
    RzPanel4->setObjectName(QStringLiteral("RzPanel4"));
    RzPanel4->setGeometry(30, 21, 1220, 90);
    RzPanel4->SetColor(QColor(0xEF, 0xEF, 0xEF));
    RzPanel4->SetBorderSides(TRzPanel::sdBottom);
    RzPanel4->SetBorderColor(QColor(0xBF, 0xBF, 0xBF));

    img_BG = new TImage(RzPanel4);
    img_BG->setObjectName(QStringLiteral("img_BG"));
    img_BG->SetStretch(true);
    img_BG->SetBounds(0, 0, 1221, 91);
    try {
        img_BG->SetPicture(Resources::loadPicture(ModuleState::resourcePrefix(), QStringLiteral("Form"),
                                                  QStringLiteral("FILTERBAR"), "PNG"));
    } catch (const std::exception &) {
    }

    const QFont bold = FormStyle::font(13, true);
    lbl_OperationName = makeLabel(RzPanel4, QStringLiteral("lbl_OperationName"), QStringLiteral("操作用户:"), 32, 35, bold);
    rzcb_OperationName = makeCheckCombo(RzPanel4, QStringLiteral("rzcb_OperationName"), QRect(93, 34, 155, 23), pm_UserSelect);
    lbl_OperationTime = makeLabel(RzPanel4, QStringLiteral("lbl_OperationTime"), QStringLiteral("操作时间段:"), 275, 35, bold);
    dtp_OperationStart = makeDatePicker(RzPanel4, QStringLiteral("dtp_OperationStart"), QRect(354, 35, 100, 21));
    const QFont dash = FormStyle::font(u"宋体", 13);
    lbl_OperationTimes = makeLabel(RzPanel4, QStringLiteral("lbl_OperationTimes"), QStringLiteral("-"), 460, 41, dash);
    dtp_OperationStop = makeDatePicker(RzPanel4, QStringLiteral("dtp_OperationStop"), QRect(473, 35, 100, 21));
    lbl_OperationTerminalNO = makeLabel(RzPanel4, QStringLiteral("lbl_OperationTerminalNO"), QStringLiteral("操作终端:"), 616, 35, bold);
    rzcb_OperationTerminalNO = makeCheckCombo(RzPanel4, QStringLiteral("rzcb_OperationTerminalNO"), QRect(681, 34, 163, 23), pm_TerminalSelect);
    img_OperateSelectButton = makeButton(RzPanel4, QStringLiteral("img_OperateSelectButton"), QRect(880, 32, 80, 28),
                                         QStringLiteral("OPERATESELECTBUTTONUNACTIVE"));
}

// The result grid in its panel: its columns, header style and rows, bound to the records' data
// source, sorting and filtering by its headers.
void TSystemRecord_Frm::buildGrid()
{
    RzPanel3 = new TRzPanel(this);
    RzPanel3->setObjectName(QStringLiteral("RzPanel3"));
    RzPanel3->setGeometry(27, 124, 1223, 399);
    RzPanel3->SetColor(QApplication::palette().color(QPalette::Base));
    RzPanel3->SetBorderSides(TRzPanel::sdRight | TRzPanel::sdBottom);
    RzPanel3->SetBorderColor(QColor(0x67, 0x48, 0x2C));

    ds_RecordInfo = new TDataSource(this);
    ds_RecordInfo->setObjectName(QStringLiteral("ds_RecordInfo"));

    cxStyleRepository1 = new QObject(this);
    cxStyleRepository1->setObjectName(QStringLiteral("cxStyleRepository1"));
    cxStyle1 = new QObject(cxStyleRepository1);
    cxStyle1->setObjectName(QStringLiteral("cxStyle1"));
    const QFont headerFont = FormStyle::font(13, true);
    const QColor headerBackground(0x39, 0x39, 0x39);
    const QColor headerText = QApplication::palette().color(QPalette::Active, QPalette::HighlightedText);
    cxStyle1->setProperty("Color", headerBackground);
    cxStyle1->setProperty("Font", headerFont);
    cxStyle1->setProperty("TextColor", headerText);

    cxgrd_SelectShow = new TcxGrid(RzPanel3);
    cxgrd_SelectShow->setObjectName(QStringLiteral("cxgrd_SelectShow"));
    cxgrd_SelectShow->setGeometry(RzPanel3->rect());
    cxgrd_SelectShow->setFont(FormStyle::font(13));
    cxgrd_SelectShowLevel1 = cxgrd_SelectShow->CreateLevel(QStringLiteral("cxgrd_SelectShowLevel1"));
    cxgrd_SelectShowDBTableView1 = cxgrd_SelectShow->CreateView(QStringLiteral("cxgrd_SelectShowDBTableView1"));
    cxgrd_SelectShowLevel1->SetGridView(cxgrd_SelectShowDBTableView1);
    addColumns();
    TcxGridDBTableView *view = cxgrd_SelectShowDBTableView1;
    view->SetDataRowHeight(30);
    view->SetHeaderHeight(35);
    view->SetHeaderStyle(headerBackground, headerFont, headerText);
    view->SetHideSelection(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->SetDataSource(ds_RecordInfo);
    view->OnCustomDrawCell = [this](TcxGridDBTableView *sender, TcxCanvas &canvas,
                                    const TcxGridTableDataCellViewInfo &info, bool &done) {
        cxgrd_SelectShowDBTableView1CustomDrawCell(sender, canvas, info, done);
    };
    view->SetColumnSorting(true);
    view->SetColumnFiltering(true);
}

// The seven columns of the operation log, centred, in the designed widths.
void TSystemRecord_Frm::addColumns()
{
    struct ColumnSpec
    {
        TcxGridDBColumn **field;
        const char16_t *caption;
        const char16_t *fieldName;
        int width;
    };
    const ColumnSpec columns[] = {
        {&cxgrd_SelectShowDBTableView1Column1, u"操作用户", u"SYSUser_NO", 103},
        {&cxgrd_SelectShowDBTableView1Column2, u"操作终端", u"Terminal_NO", 116},
        {&cxgrd_SelectShowDBTableView1Column3, u"操作时间", u"OperationLog_Time", 152},
        {&cxgrd_SelectShowDBTableView1Column4, u"操作类型", u"OperationLog_Type", 161},
        {&cxgrd_SelectShowDBTableView1Column5, u"操作内容", u"OperationLog_Content", 317},
        {&cxgrd_SelectShowDBTableView1Column6, u"计算机IP地址", u"OperationLog_ComputerIP", 175},
        {&cxgrd_SelectShowDBTableView1Column7, u"计算机名称", u"OperationLog_ComputerName", 198},
    };
    TcxGridDBTableView *view = cxgrd_SelectShowDBTableView1;
    int number = 1;
    for (const ColumnSpec &spec : columns) {
        TcxGridDBColumn *column = view->CreateColumn(QStringLiteral("cxgrd_SelectShowDBTableView1Column%1").arg(number++));
        column->SetCaption(QString::fromUtf16(spec.caption));
        column->SetFieldName(QString::fromUtf16(spec.fieldName));
        column->SetWidth(spec.width);
        column->SetAlignment(Qt::AlignCenter);
        *spec.field = column;
    }
}

// Below the grid: the export button, the line that counts the records and the notice line.
void TSystemRecord_Frm::buildFooter()
{
    img_OperateExportButton = makeButton(this, QStringLiteral("img_OperateExportButton"), QRect(1130, 542, 120, 34),
                                         QStringLiteral("OPERATEEXPORTBUTTONUNACTIVE"));
    const QFont countFont = FormStyle::font(13);
    const QColor countText(0x33, 0x33, 0x33);
    lbl_RecordCount = new QLabel(this);
    lbl_RecordCount->setObjectName(QStringLiteral("lbl_RecordCount"));
    lbl_RecordCount->setFont(countFont);
    lbl_RecordCount->setGeometry(30, 549, 330, 20);
    FormStyle::setColors(lbl_RecordCount, {{QPalette::WindowText, countText}});
    // Beside it, up to two lines of what the page adds to its boxes, until the next query.
    lbl_Notice = new QLabel(this);
    lbl_Notice->setObjectName(QStringLiteral("lbl_Notice"));
    lbl_Notice->setFont(countFont);
    lbl_Notice->setGeometry(370, 540, 620, 40);
    lbl_Notice->setWordWrap(true);
    lbl_Notice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_Notice->setTextFormat(Qt::RichText);
    lbl_Notice->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    FormStyle::setColors(lbl_Notice, {{QPalette::WindowText, countText}});
    connect(lbl_Notice, &QLabel::linkActivated, this, [this] {
        if (!m_noticeFolder.isEmpty())
            openFolder(m_noticeFolder);
    });
    connect(cxgrd_SelectShowDBTableView1, &TcxGridDBTableView::recordsChanged, this,
            &TSystemRecord_Frm::updateRecordCount);
}

// The two picture buttons: a click runs the query or the export, the pointer swaps the picture.
void TSystemRecord_Frm::connectButtons()
{
    img_OperateSelectButton->OnClick = [this](QObject *sender) {
        guarded([this, sender] { img_OperateSelectButtonClick(sender); });
    };
    img_OperateExportButton->OnClick = [this](QObject *sender) {
        guarded([this, sender] { img_OperateExportButtonClick(sender); });
    };
    for (TImage *button : {img_OperateSelectButton, img_OperateExportButton}) {
        button->OnMouseEnter = [this](QObject *sender) {
            guarded([this, sender] { img_OperateSelectButtonMouseEnter(sender); });
        };
        button->OnMouseLeave = [this](QObject *sender) {
            guarded([this, sender] { img_OperateSelectButtonMouseLeave(sender); });
        };
    }
}

void TSystemRecord_Frm::setUpKeyboard()
{
    // Filter bar in its own order, then the query button, the grid and the export button.
    QWidget *order[] = {rzcb_OperationName, rzcb_OperationTerminalNO, dtp_OperationStart, dtp_OperationStop,
                        img_OperateSelectButton, cxgrd_SelectShowDBTableView1, img_OperateExportButton};
    for (TImage *button : {img_OperateSelectButton, img_OperateExportButton}) {
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleName(button == img_OperateSelectButton ? QStringLiteral("查询")
                                                                    : QStringLiteral("导出Excel"));
    }
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    cxgrd_SelectShowDBTableView1->setTabKeyNavigation(false);   // Tab leaves the grid; arrows move in it
    // Enter in a picker queries; F5 anywhere on the page.
    for (QWidget *picker : {static_cast<QWidget *>(rzcb_OperationName), static_cast<QWidget *>(rzcb_OperationTerminalNO),
                            static_cast<QWidget *>(dtp_OperationStart), static_cast<QWidget *>(dtp_OperationStop)})
        picker->installEventFilter(this);
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this,
            [this] { guarded([this] { img_OperateSelectButtonClick(img_OperateSelectButton); }); });
}

bool TSystemRecord_Frm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            guarded([this] { img_OperateSelectButtonClick(img_OperateSelectButton); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TSystemRecord_Frm::setAllChecked(TbsSkinCheckComboBox *box, bool checked)
{
    if (box->ItemsCount() == 0)
        return;
    for (int i = 0; i < box->ItemsCount(); ++i)
        box->SetChecked(i, checked);
}

void TSystemRecord_Frm::N1Click(QObject *)
{
    setAllChecked(rzcb_OperationName, true);
}

void TSystemRecord_Frm::N2Click(QObject *)
{
    setAllChecked(rzcb_OperationName, false);
}

void TSystemRecord_Frm::MenuItem1Click(QObject *)
{
    setAllChecked(rzcb_OperationTerminalNO, true);
}

void TSystemRecord_Frm::MenuItem2Click(QObject *)
{
    setAllChecked(rzcb_OperationTerminalNO, false);
}

void TSystemRecord_Frm::img_OperateSelectButtonMouseEnter(QObject *Sender)
{
    TPublicClass::MouseEnterEventStyle(Sender, kPictureStyle);
}

void TSystemRecord_Frm::img_OperateSelectButtonMouseLeave(QObject *Sender)
{
    TPublicClass::MouseLeaveEventStyle(Sender, kPictureStyle);
}

void TSystemRecord_Frm::cxgrd_SelectShowDBTableView1CustomDrawCell(TcxGridDBTableView *, TcxCanvas &ACanvas,
                                                                   const TcxGridTableDataCellViewInfo &AViewInfo,
                                                                   bool &ADone)
{
    if (AViewInfo.selected) {
        ACanvas.fontColor = QColor(Qt::black);
        ACanvas.brushColor = QColor(0xFF, 0xEE, 0xB9);
    }
    ADone = false;
}

void TSystemRecord_Frm::img_OperateSelectButtonClick(QObject *)
{
    if (m_exporting || m_querying)
        return;   // the result is being exported, or read
    if (!CheckPopedom(QStringLiteral("004/001/001")))
        return;

    // Drop the previous result (the grid empties), also for a press that fails validation.
    if (TDataSet *previous = ds_RecordInfo->DataSet()) {
        ds_RecordInfo->SetDataSet(nullptr);
        if (previous == Adoqry_SelectRecord)
            Adoqry_SelectRecord = nullptr;
        delete previous;
    }
    delete Adoqry_SelectRecord;
    Adoqry_SelectRecord = new TADOQuery(nullptr);
    showNotice({});

    const QString userList = checkedIds(rzcb_OperationName, *SysUserIDList);
    const QString terminalList = checkedIds(rzcb_OperationTerminalNO, *TerminalIDList);
    const QString startTime = dtp_OperationStart->date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    const QString stopTime = dtp_OperationStop->date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");

    const QString caption = QStringLiteral("记录查询");
    const int flags = MB::OK | MB::ICONWARNING;
    if (startTime > stopTime) {
        messageBox(QStringLiteral("起始日期不能大于截止日期，请重新选择!"), caption, flags);
        return;
    }
    if (userList.isEmpty()) {
        messageBox(QStringLiteral("操作用户不能为空，请重新选择!"), caption, flags);
        return;
    }
    if (terminalList.isEmpty()) {
        messageBox(QStringLiteral("操作终端不能为空，请重新选择!"), caption, flags);
        return;
    }

    // The rows are read whole on the connection's worker; the window lives meanwhile, and
    // after a moment a busy panel with a stop button shows over the grid.
    m_queriedFrom = dtp_OperationStart->date();
    m_queriedTo = dtp_OperationStop->date();
    lbl_RecordCount->clear();   // "查询已停止" of the query before
    Adoqry_SelectRecord->SetConnection(mainConnection());
    Adoqry_SelectRecord->SQL() << recordQueryLines(startTime, stopTime, userList, terminalList);
    Adoqry_SelectRecord->SetMemoryBudget(m_memoryBudget);
    m_querying = true;
    m_busyShow->start(m_busyPanelDelay);
    try {
        Adoqry_SelectRecord->OpenAsync([this, query = Adoqry_SelectRecord](std::exception_ptr error) {
            if (m_querying && query == Adoqry_SelectRecord)
                queryEnded(std::move(error));
        });
    } catch (...) {
        queryEnded(std::current_exception());
    }
}

void TSystemRecord_Frm::queryEnded(std::exception_ptr error)
{
    endQueryState();
    const QString caption = QStringLiteral("记录查询");
    const int flags = MB::OK | MB::ICONWARNING;
    DbFailure failure;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &failed) {
            failure = describeDbFailure(failed);
            qWarning("操作记录：查询失败：%s", qUtf8Printable(failure.details));
        }
    }
    try {
        if (!error && Adoqry_SelectRecord->RecordCount() > 0) {
            pnl_Chart->setRange(m_queriedFrom, m_queriedTo);
            ds_RecordInfo->SetDataSet(Adoqry_SelectRecord);
            cxgrd_SelectShowDBTableView1->viewport()->update();
        } else if (error) {
            // A query that did not run is no empty result.
            lbl_RecordCount->setText(QStringLiteral("查询失败"));
            messageBox(QStringLiteral("查询失败：") + failure.summary, caption, flags, failure.details);
        } else {
            messageBox(QStringLiteral("在该条件下没有相关记录!"), caption, flags);
        }
    } catch (...) {
    }
}

void TSystemRecord_Frm::updateRecordCount()
{
    TDataSet *dataSet = ds_RecordInfo ? ds_RecordInfo->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active()) {
        lbl_RecordCount->clear();
        return;
    }
    const auto count = [](int n) { return LocaleFormats::formatFloat(n, 0, true); };
    if (dataSet->FilterInForce())
        lbl_RecordCount->setText(QStringLiteral("筛选后 %1 / %2 条").arg(count(dataSet->RecordCount()), count(dataSet->UnfilteredRecordCount())));
    else
        lbl_RecordCount->setText(QStringLiteral("共 %1 条记录").arg(count(dataSet->RecordCount())));
}

void TSystemRecord_Frm::tellExportFailure(const QString &fileName, const QString &reason, const QString &detail)
{
    QString text = QStringLiteral("文件（") + fileName + QStringLiteral("）导出失败");
    if (!reason.isEmpty())
        text += QStringLiteral("：") + reason;
    qCWarning(lcRecords).noquote() << "export to" << fileName << "failed:" << reason << detail;
    messageBox(text, QStringLiteral("提示"), MB::OK | MB::ICONWARNING, detail);
}

QString TSystemRecord_Frm::makerName(ExportFormat format) const
{
    // After "制表人：" the .xls keeps the operator number alone; the other formats name the
    // logged-in operator, "张三（0001）".
    const QString number = UnicodeString::fromHandle(ModuleState::held().UserNo).toQString();
    if (format == ExportFormat::Xls || number.isEmpty() || !m_publicClass)
        return number;
    QString name;
    for (int i = 0; i < rzcb_OperationName->ItemsCount() && i < SysUserIDList->size(); ++i)
        if (rzcb_OperationName->Items(i) == number)
            name = m_publicClass->GetSysUserName(SysUserIDList->at(i).toInt());
    return name.isEmpty() ? number : QStringLiteral("%1（%2）").arg(name, number);
}

void TSystemRecord_Frm::showNotice(const QStringList &sentences, const QString &exportedFile)
{
    QStringList html;
    for (const QString &sentence : sentences)
        html << sentence.toHtmlEscaped();
    QStringList plain = sentences;
    m_noticeFolder.clear();
    if (!exportedFile.isEmpty()) {
        m_noticeFolder = QFileInfo(exportedFile).absolutePath();
        const QString path = QDir::toNativeSeparators(exportedFile);
        // One line: the path gives way in its middle to the words and the link.
        const QFontMetrics metrics = lbl_Notice->fontMetrics();
        const int room = lbl_Notice->width() - metrics.horizontalAdvance(QStringLiteral("已导出到  打开所在文件夹")) - 8;
        const QString shown = metrics.elidedText(path, Qt::ElideMiddle, room);
        html << QStringLiteral("已导出到 %1 <a href=\"folder\">打开所在文件夹</a>").arg(shown.toHtmlEscaped());
        plain << QStringLiteral("已导出到 ") + path;
    }
    lbl_Notice->setPalette(lbl_RecordCount->palette());
    lbl_Notice->setText(html.join(QStringLiteral("<br>")));
    lbl_Notice->setToolTip(plain.join(QLatin1Char('\n')));
}

void TSystemRecord_Frm::tellExported(const QString &fileName, ExportFormat format, const SheetLosses &losses)
{
    messageBox(QStringLiteral("文件导出成功！"), QStringLiteral("提示"), MB::OK | MB::ICONINFORMATION);
    const auto count = [](qint64 n) { return LocaleFormats::formatFloat(static_cast<double>(n), 0, true); };
    QStringList sentences;
    if (losses.cutTexts > 0)
        sentences << (format == ExportFormat::Xls
                          ? QStringLiteral("%1 个单元格的文字超过 .xls 单元格最多 %2 字节，已截断；.xlsx 或 .csv 可多保存")
                                .arg(count(losses.cutTexts), count(Biff::MaxLabelBytes))
                          : QStringLiteral("%1 个单元格的文字超过 Excel 单元格最多 32,767 个字符，已截断；.csv 保存完整内容")
                                .arg(count(losses.cutTexts)));
    if (losses.lostCharacters > 0)
        sentences << QStringLiteral("%1 个字符不在 .xls 的编码（GBK）中，已写成“?”；.xlsx 或 .csv 可保留")
                         .arg(count(losses.lostCharacters));
    showNotice(sentences, fileName);
}

void TSystemRecord_Frm::img_OperateExportButtonClick(QObject *)
{
    if (m_exporting || m_querying)
        return;   // one export at a time, and none while a query reads its rows
    if (!CheckPopedom(QStringLiteral("004/001/002")))
        return;
    TDataSet *dataSet = ds_RecordInfo->DataSet();
    if (!dataSet || cxgrd_SelectShowDBTableView1->DataSet()->RecordCount() <= 0) {
        messageBox(QStringLiteral("没有记录不能转Excel"), QStringLiteral("提示"), MB::OK | MB::ICONWARNING);
        return;
    }

    // A result without a field the export needs cannot be exported: told before anything is asked.
    const QStringList missing = missingExportFields(dataSet, cxgrd_SelectShowDBTableView1);
    if (!missing.isEmpty()) {
        messageBox(QStringLiteral("查询结果中没有字段 %1，不能转Excel").arg(missing.join(QStringLiteral("、"))),
                   QStringLiteral("提示"), MB::OK | MB::ICONWARNING);
        return;
    }

    m_exporting = true;
    struct Reset
    {
        TSystemRecord_Frm *frame;
        QPointer<QWidget> focused = QApplication::focusWidget();
        ~Reset()
        {
            frame->m_exporting = false;
            frame->m_activeExporter = nullptr;
            // The dialogs and the progress window took the keyboard: it goes back where it was.
            if (focused && !frame->m_releaseRequested) {
                focused->window()->activateWindow();
                focused->setFocus(Qt::OtherFocusReason);
            }
        }
    } reset{this};

    auto exporter = std::make_unique<TDBGridEhToExcel>(nullptr);
    dataSet->FieldByName(QStringLiteral("OperationLog_ID"))->SetVisible(false);

    // The three formats, .xls first, proposed unless the records do not fit an .xls sheet; no
    // file name, the folder used last. The exporter asks about an existing file itself.
    ExportFormat proposed = ExportFormat::Xls;
    const qint64 sheetRows = static_cast<qint64>(dataSet->RecordCount()) + kSheetHeadRows;
    if (sheetRows > ExportFormats::maxRows(ExportFormat::Xls)) {
        proposed = ExportFormat::Xlsx;
        showNotice({QStringLiteral("导出需要 %1 行，.xls 最多 %2 行，已建议保存为 .xlsx")
                        .arg(LocaleFormats::formatFloat(static_cast<double>(sheetRows), 0, true),
                             LocaleFormats::formatFloat(ExportFormats::maxRows(ExportFormat::Xls), 0, true))});
    }
    SaveDialogRequest request;
    request.filter = ExportFormats::filters();
    request.selectedFilter = ExportFormats::filter(proposed);
    request.defaultExtension = ExportFormats::extension(proposed);
    request.directory = lastExportFolder();
    request.owner = this;
    request.options = QFileDialog::DontConfirmOverwrite;
    const SaveDialogAnswer answer = askSaveFileName(request);
    QString fileName = answer.fileName;
    const ExportFormat format = ExportFormats::resolve(fileName, answer.selectedFilter);
    if (!fileName.trimmed().isEmpty())
        rememberExportFolder(QFileInfo(fileName).absolutePath());

    exporter->SetTitleName(QStringLiteral("操作记录"));
    exporter->SetUserName(makerName(format));
    exporter->SetDBGridEh(cxgrd_SelectShowDBTableView1);
    exporter->SetShowProgress(true);
    exporter->SetFileName(fileName);
    exporter->SetFormat(format);
    TDBGridEhToExcel::Operator person;
    person.messageBox = [](const QString &text, const QString &caption, int flags) {
        return messageBox(text, caption, flags);
    };
    if (const QPointer<TScreen> screen = ModuleState::screen())
        person.busy = [screen](bool busy) {
            if (screen)
                screen->SetCursor(busy ? crHourGlass : crDefault);
        };
    exporter->SetOperator(std::move(person));
    if (format == ExportFormat::Xlsx)
        exporter->SetSummary(pnl_Chart->summary());

    m_activeExporter = exporter.get();
    const bool written = exporter->ExportToExcel();
    m_activeExporter = nullptr;
    if (m_releaseRequested) {
        // The main window let go of the frame during the export: finish quietly.
        deleteLater();
        return;
    }

    if (written) {
        if (!fileName.isEmpty()) {
            qCInfo(lcRecords, "export: operator %s wrote %lld rows to %s",
                   qUtf8Printable(UnicodeString::fromHandle(ModuleState::held().UserNo).toQString()),
                   static_cast<long long>(dataSet->RecordCount()), qUtf8Printable(fileName));
            tellExported(fileName, format, exporter->Losses());
        }
        return;
    }
    // The exporter puts a sheet in place only when it is complete: a failed or cancelled
    // export leaves no partial file, and whatever is at the name is left alone.
    if (exporter->LastOutcome() == TDBGridEhToExcel::Outcome::Failed)
        tellExportFailure(fileName, exporter->LastError(), exporter->LastErrorDetail());
}
