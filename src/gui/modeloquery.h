// A read-only table model over a query's buffered rows, for the data grids.
// Changes of the query are coalesced: the view is refreshed at the next pass
// of the event loop, so a load that moves thousands of rows does not spend
// its time repainting.
#pragma once

#include "db/db.h"
#include "loads/cargas.h"

#include <QAbstractTableModel>
#include <QTimer>

namespace sinc {

class ModeloQuery : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ModeloQuery(const db::Query &q, QObject *parent = nullptr);
    // The view of the PDV table query: while a load's rows stand for the PDV table
    // (Cargas::Escrita::valeCom), those rows, read from the load's source.
    ModeloQuery(const db::Query &tabelaPDV, Cargas &cargas, QObject *parent = nullptr);
    ~ModeloQuery() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    const db::Query &query() const { return m_q; }
signals:
    void atualizado();
    // Other columns, or the first rows after none: the view sizes its columns.
    void formaMudou();

private:
    void agenda();
    void atualiza();
    bool espelha() const;
    QStringList nomesDasColunas(bool espelho) const;
    ModeloQuery(const db::Query &q, Cargas *cargas, QObject *parent);
    const db::Query &m_q;
    Cargas *m_cargas = nullptr;
    const db::Query *m_origem = nullptr;
    const Cargas::Escrita *m_escrita = nullptr;
    int m_obs = -1;
    int m_obsOrigem = -1;
    QTimer m_timer;
    bool m_espelho = false;
    int m_linhas = 0;
    int m_colunas = 0;
    QStringList m_nomes;
};

} // namespace sinc
