// A read-only table model over a query's buffered rows, for the data grids.
// Changes of the query are coalesced: the view is refreshed at the next pass
// of the event loop, so a load that moves thousands of rows does not spend
// its time repainting.
#pragma once

#include "db/db.h"
#include "loads/cargas.h"
#include "loads/grade.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <optional>

namespace sinc {

class ModeloQuery : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ModeloQuery(const db::Query &q, QObject *parent = nullptr);
    // The view of the PDV table query: while a load's rows stand for the PDV table
    // (Cargas::Escrita::valeCom), those rows, read from the load's source.
    ModeloQuery(const db::Query &tabelaPDV, Cargas &cargas, QObject *parent = nullptr);
    ~ModeloQuery() override;

    // Shows these values (a load that runs on another core) instead of the
    // queries, until the queries change: they are shown again from then on.
    void mostra(DadosDaGrade dados);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    const db::Query &query() const { return m_leitura.query(); }
signals:
    void atualizado();
    // Other columns, or the first rows after none: the view sizes its columns.
    void formaMudou();

private:
    // Where the rows shown come from.
    enum class Fonte { Query, Espelho, Dados };
    void agenda();
    void segueQueries();
    void atualiza();
    ModeloQuery(const db::Query &q, Cargas *cargas, QObject *parent);
    LeituraDeGrade m_leitura;
    Cargas *m_cargas = nullptr;
    int m_obs = -1;
    int m_obsOrigem = -1;
    QTimer m_timer;
    std::optional<DadosDaGrade> m_dados;   // the latest handed, while the queries have not changed
    DadosDaGrade m_mostrados;              // those shown (Fonte::Dados)
    Fonte m_fonte = Fonte::Query;
    int m_linhas = 0;
    int m_colunas = 0;
    QStringList m_nomes;
};

} // namespace sinc
