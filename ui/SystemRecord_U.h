#pragma once

#include <exception>
// Operation-records frame: operators, terminals and a date range pick rows of the operation
// log; the result shows in a read-only grid and can be exported to a spreadsheet file.

#include <QDate>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QDateEdit;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class TADOQuery;
class TbsSkinCheckComboBox;
struct TcxCanvas;
class TcxGrid;
class TcxGridDBColumn;
class TcxGridDBTableView;
class TcxGridLevel;
class TDataSource;
class TImage;
class TRzPanel;
class RecordChartPanel;
struct TcxGridTableDataCellViewInfo;

class TDBGridEhToExcel;
struct DbFailure;
enum class ExportFormat;
struct SheetLosses;
class TPublicClass;

class TSystemRecord_Frm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSystemRecord_Frm)
public:
    // Builds the frame, creates the module's toolbox object and loads the operator and
    // terminal lists (a database failure leaves a list empty). Errors while the loaded rows
    // are read propagate; nothing is left behind then.
    explicit TSystemRecord_Frm(QWidget *OW);
    ~TSystemRecord_Frm() override;

    // Event handlers.
    void img_OperateSelectButtonClick(QObject *Sender);
    void img_OperateExportButtonClick(QObject *Sender);
    void img_OperateSelectButtonMouseEnter(QObject *Sender);
    void img_OperateSelectButtonMouseLeave(QObject *Sender);
    void N1Click(QObject *Sender);
    void N2Click(QObject *Sender);
    void MenuItem1Click(QObject *Sender);
    void MenuItem2Click(QObject *Sender);
    void cxgrd_SelectShowDBTableView1CustomDrawCell(TcxGridDBTableView *Sender, TcxCanvas &ACanvas,
                                                    const TcxGridTableDataCellViewInfo &AViewInfo,
                                                    bool &ADone);

    // True while an export runs (the query and export buttons do nothing then).
    bool Exporting() const { return m_exporting; }
    // True while a query reads its rows: the window stays alive meanwhile, with a busy
    // panel over the grid whose "停止" button (or Esc) stops the query, leaving the grid
    // empty. The query and export buttons do nothing then.
    bool Querying() const { return m_querying; }
    void StopQuery();
    // How long a query reads before the busy panel shows (300 ms; tests take 0).
    void setBusyPanelDelay(int msecs) { m_busyPanelDelay = msecs; }
    // Bytes a query's result may take before it stops with the notice that it is too large
    // (0, the default: a share of the machine's memory; the setting Query/MemoryBudgetMB).
    void setMemoryBudget(qint64 bytes) { m_memoryBudget = bytes; }
    // Asked by the main window before it frees the frame. A running query is stopped (the
    // frame may go at once). While an export runs the frame cannot go at once (its handler
    // is on the stack): the export is stopped behind its current cell and the frame releases
    // itself when the handler returns. False when it may go now.
    bool releaseWhenIdle();

    // Components.
    TRzPanel *RzPanel4 = nullptr;
    TImage *img_BG = nullptr;
    QLabel *lbl_OperationName = nullptr;
    TbsSkinCheckComboBox *rzcb_OperationName = nullptr;
    QLabel *lbl_OperationTime = nullptr;
    QDateEdit *dtp_OperationStart = nullptr;
    QLabel *lbl_OperationTimes = nullptr;
    QDateEdit *dtp_OperationStop = nullptr;
    QLabel *lbl_OperationTerminalNO = nullptr;
    TbsSkinCheckComboBox *rzcb_OperationTerminalNO = nullptr;
    TImage *img_OperateSelectButton = nullptr;
    TRzPanel *RzPanel3 = nullptr;
    TcxGrid *cxgrd_SelectShow = nullptr;
    TcxGridLevel *cxgrd_SelectShowLevel1 = nullptr;
    TcxGridDBTableView *cxgrd_SelectShowDBTableView1 = nullptr;
    TcxGridDBColumn *cxgrd_SelectShowDBTableView1Column1 = nullptr;
    TcxGridDBColumn *cxgrd_SelectShowDBTableView1Column2 = nullptr;
    TcxGridDBColumn *cxgrd_SelectShowDBTableView1Column3 = nullptr;
    TcxGridDBColumn *cxgrd_SelectShowDBTableView1Column4 = nullptr;
    TcxGridDBColumn *cxgrd_SelectShowDBTableView1Column5 = nullptr;
    TcxGridDBColumn *cxgrd_SelectShowDBTableView1Column6 = nullptr;
    TcxGridDBColumn *cxgrd_SelectShowDBTableView1Column7 = nullptr;
    TImage *img_OperateExportButton = nullptr;
    QLabel *lbl_RecordCount = nullptr;   // below the grid: how many records it holds
    QLabel *lbl_Notice = nullptr;        // beside the count: what the page's boxes do not say
    QFrame *pnl_QueryBusy = nullptr;     // over the grid while a query reads its rows
    QLabel *lbl_QueryBusy = nullptr;
    QProgressBar *pb_QueryBusy = nullptr;
    QPushButton *btn_StopQuery = nullptr;
    QPushButton *btn_Chart = nullptr;           // beside the grid: the chart in its place
    RecordChartPanel *pnl_Chart = nullptr;
    TDataSource *ds_RecordInfo = nullptr;
    QMenu *pm_UserSelect = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
    QMenu *pm_TerminalSelect = nullptr;
    QAction *MenuItem1 = nullptr;
    QAction *MenuItem2 = nullptr;
    QObject *cxStyleRepository1 = nullptr;
    QObject *cxStyle1 = nullptr;

    // Own fields.
    QStringList *SysUserIDList = nullptr;
    QStringList *TerminalIDList = nullptr;
    TADOQuery *Adoqry_SelectRecord = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The form as designed, in these steps.
    void buildComponents();
    void buildMenus();
    void buildFilterBar();
    void buildGrid();
    void addColumns();
    void buildFooter();
    void connectButtons();
    void setUpKeyboard();
    void setAllChecked(TbsSkinCheckComboBox *box, bool checked);
    void tellExportFailure(const QString &fileName, const QString &reason, const QString &detail);
    void tellExported(const QString &fileName, ExportFormat format, const SheetLosses &losses);
    // The notice line: the sentences, then the exported file with a link to its folder.
    void showNotice(const QStringList &sentences, const QString &exportedFile = {});
    QString makerName(ExportFormat format) const;
    void updateRecordCount();

    void buildBusyPanel();
    void buildChart();
    void queryEnded(std::exception_ptr error);
    void endQueryState();
    void showRowsRead();

    QDate m_queriedFrom = QDate::currentDate();   // days of the query running or last run
    QDate m_queriedTo = QDate::currentDate();
    QString m_noticeFolder;   // opened by the notice line's link
    bool m_exporting = false;
    bool m_querying = false;
    int m_busyPanelDelay = 300;
    qint64 m_memoryBudget = 0;          // of a query's result; 0: the process's default
    class QTimer *m_busyShow = nullptr;   // shows the busy panel
    class QTimer *m_busyRows = nullptr;   // refreshes its count of rows
    QPointer<QWidget> m_focusBeforeQuery;   // given back when the panel goes
    bool m_releaseRequested = false;
    TDBGridEhToExcel *m_activeExporter = nullptr;
    TPublicClass *m_publicClass = nullptr;
};

// Module-level routines: load a list or the log query into the given query on the host's
// connection; true when it holds at least one row (an error gives false, and what the
// operator reads about it in `failure`). The statements run off the window's thread with
// the connection's time limit. With `between` the log query reads its rows in slices of a
// few milliseconds and calls it after each with the rows read so far; when it answers false
// the query stops (its statement ends, false).
bool OpenTerminalList(TADOQuery *query, DbFailure *failure = nullptr);
bool OpenUserList(TADOQuery *query, DbFailure *failure = nullptr);
bool OpenRecordQuery(TADOQuery *&query, const QString &StartTime, const QString &StopTime,
                     const QString &UserList, const QString &TerminalList,
                     const std::function<bool(int rowsRead)> &between = {}, DbFailure *failure = nullptr);
