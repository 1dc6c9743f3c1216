// A read-only table model over a query's buffered rows, for the data grids.
// Changes of the query are coalesced: the view is refreshed at the next pass
// of the event loop, so a load that moves thousands of rows does not spend
// its time repainting.
#pragma once

#include "db/db.h"

#include <QAbstractTableModel>
#include <QTimer>

namespace sinc {

class ModeloQuery : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ModeloQuery(db::Query &q, QObject *parent = nullptr);
    ~ModeloQuery() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    db::Query &query() { return m_q; }
signals:
    void atualizado();

private:
    void agenda();
    void atualiza();
    db::Query &m_q;
    int m_obs = -1;
    QTimer m_timer;
    int m_linhas = 0;
    int m_colunas = 0;
};

} // namespace sinc
