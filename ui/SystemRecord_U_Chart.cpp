// The records frame's chart toggle beside the grid.
#include "ui/SystemRecord_U.h"

#include "runtime/vcl/RzPanel.h"
#include "ui/FormStyle.h"
#include "ui/RecordChartPanel.h"

#include <QPushButton>

void TSystemRecord_Frm::buildChart()
{
    pnl_Chart = new RecordChartPanel(cxgrd_SelectShowDBTableView1, this);
    pnl_Chart->setGeometry(RzPanel3->geometry());
    pnl_Chart->hide();

    btn_Chart = new QPushButton(QStringLiteral("图表(&C)"), this);
    btn_Chart->setObjectName(QStringLiteral("btn_Chart"));
    btn_Chart->setFont(FormStyle::font(13));
    btn_Chart->setCheckable(true);
    btn_Chart->setGeometry(1000, 544, 110, 30);
    btn_Chart->setToolTip(QStringLiteral("表格中的记录按时间、操作用户和终端画成图表 (Alt+C)"));

    // On: the chart takes the grid's place (a click's filter goes first). A click on a bar
    // shows the grid filtered; the button then leads back, clearing that filter.
    connect(btn_Chart, &QPushButton::toggled, this, [this](bool on) {
        if (!on) {
            pnl_Chart->hide();
            return;
        }
        pnl_Chart->clearSelection();
        pnl_Chart->show();
        pnl_Chart->raise();
        pnl_Chart->refresh();
    });
    connect(pnl_Chart, &RecordChartPanel::selectionChanged, this, [this](bool active) {
        btn_Chart->setText(active ? QStringLiteral("返回图表(&C)") : QStringLiteral("图表(&C)"));
        if (active)
            btn_Chart->setChecked(false);
    });
}
