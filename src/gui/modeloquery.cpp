/*
 * Feeds a table view from one of three sources: rows handed over whole, a mirror, or a query.
 * Query events and the end of a load drop the handed-over rows and arm a timer; when it fires,
 * atualiza() picks the source, compares its shape with the cached one and notifies the views. The
 * cached source, names and counts change only inside a model reset, so views never see them shift
 * unannounced.
 */
#include "gui/modeloquery.h"

namespace sinc {

ModeloQuery::ModeloQuery(const db::Query &q, QObject *parent) : ModeloQuery(q, nullptr, parent) {}

ModeloQuery::ModeloQuery(const db::Query &tabelaPDV, Cargas &cargas, QObject *parent) : ModeloQuery(tabelaPDV, &cargas, parent)
{
    // The callback captures this, so the destructor clears it; cargas must outlive the model.
    cargas.avisaAoTerminarCarga([this] { segueQueries(); });
}

ModeloQuery::ModeloQuery(const db::Query &q, Cargas *cargas, QObject *parent)
    : QAbstractTableModel(parent), m_leitura(cargas ? LeituraDeGrade(q, *cargas) : LeituraDeGrade(q)), m_cargas(cargas)
{
    // Single shot at zero interval: a burst of query events ends in one refresh, on a later
    // event-loop pass.
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ModeloQuery::atualiza);
    m_obs = q.addObserver([this](db::QueryEvent) { segueQueries(); });
    if (const db::Query *origem = m_leitura.origem())
        m_obsOrigem = origem->addObserver([this](db::QueryEvent) { segueQueries(); });
    atualiza();
}

ModeloQuery::~ModeloQuery()
{
    m_leitura.query().removeObserver(m_obs);
    if (m_obsOrigem >= 0)
        m_leitura.origem()->removeObserver(m_obsOrigem);
    if (m_cargas)
        m_cargas->avisaAoTerminarCarga(nullptr);
}

void ModeloQuery::agenda()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void ModeloQuery::segueQueries()
{
    m_dados.reset();
    agenda();
}

// These rows take precedence until segueQueries() next drops them.
void ModeloQuery::mostra(DadosDaGrade dados)
{
    m_dados = std::move(dados);
    // At once: what the window was handed is what it shows next.
    m_timer.stop();
    atualiza();
}

void ModeloQuery::atualiza()
{
    const Fonte fonte = m_dados ? Fonte::Dados : m_leitura.espelha() ? Fonte::Espelho : Fonte::Query;
    const bool espelho = fonte == Fonte::Espelho;
    const int linhas = m_dados ? int(m_dados->linhas.size()) : m_leitura.linhas(espelho);
    // Read before m_linhas is overwritten: going from 0 to 5 rows emits formaMudou() even when the
    // columns stay the same.
    const bool eraVazia = m_linhas == 0;
    const QStringList nomes = m_dados ? m_dados->colunas : m_leitura.colunas(espelho);
    const bool outraForma = fonte != m_fonte || nomes != m_nomes;
    // From 10 rows to 12 the model resets, which costs views their selection; 10 to 10 with the
    // same source and names only emits dataChanged.
    if (outraForma || linhas != m_linhas) {
        beginResetModel();
        m_fonte = fonte;
        m_nomes = nomes;
        m_linhas = linhas;
        m_colunas = int(nomes.size());
        m_mostrados = m_dados ? *m_dados : DadosDaGrade{};
        endResetModel();
    } else if (m_linhas > 0 && m_colunas > 0) {
        m_mostrados = m_dados ? *m_dados : DadosDaGrade{};
        emit dataChanged(index(0, 0), index(m_linhas - 1, m_colunas - 1));
    }
    if (outraForma || (eraVazia && m_linhas > 0))
        emit formaMudou();
    emit atualizado();
}

int ModeloQuery::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_linhas; }
int ModeloQuery::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_colunas; }

QVariant ModeloQuery::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_linhas || index.column() >= m_colunas)
        return {};
    if (m_fonte == Fonte::Dados) {
        if (index.row() >= m_mostrados.linhas.size())
            return {};
        const QStringList &linha = m_mostrados.linhas.at(index.row());
        // A row of 3 texts under 5 columns shows its last two cells empty.
        return index.column() < linha.size() ? linha.at(index.column()) : QString();
    }
    // Uses the source recorded at the last refresh, the one the cached counts came from.
    return m_leitura.texto(m_fonte == Fonte::Espelho, index.row(), index.column());
}

QVariant ModeloQuery::headerData(int section, Qt::Orientation o, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (o == Qt::Vertical)
        return section + 1;
    if (section >= m_colunas || section >= m_nomes.size())
        return {};
    return m_nomes.at(section);
}

} // namespace sinc
