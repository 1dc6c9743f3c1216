#include "gui/modeloquery.h"

namespace sinc {

ModeloQuery::ModeloQuery(const db::Query &q, QObject *parent) : ModeloQuery(q, nullptr, parent) {}

ModeloQuery::ModeloQuery(const db::Query &tabelaPDV, Cargas &cargas, QObject *parent) : ModeloQuery(tabelaPDV, &cargas, parent)
{
    cargas.avisaAoTerminarCarga([this] { agenda(); });
}

ModeloQuery::ModeloQuery(const db::Query &q, Cargas *cargas, QObject *parent)
    : QAbstractTableModel(parent), m_q(q), m_cargas(cargas), m_origem(cargas ? &cargas->origem() : nullptr),
      m_escrita(cargas ? &cargas->escrita() : nullptr)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ModeloQuery::atualiza);
    m_obs = m_q.addObserver([this](db::QueryEvent) { agenda(); });
    if (m_origem && m_escrita)
        m_obsOrigem = m_origem->addObserver([this](db::QueryEvent) { agenda(); });
    atualiza();
}

ModeloQuery::~ModeloQuery()
{
    m_q.removeObserver(m_obs);
    if (m_obsOrigem >= 0)
        m_origem->removeObserver(m_obsOrigem);
    if (m_cargas)
        m_cargas->avisaAoTerminarCarga(nullptr);
}

void ModeloQuery::agenda()
{
    if (!m_timer.isActive())
        m_timer.start();
}

bool ModeloQuery::espelha() const
{
    return m_escrita && m_origem && m_escrita->valeCom(m_q, *m_origem)
           && (!m_q.active() || m_q.recordCount() == 0);
}

QStringList ModeloQuery::nomesDasColunas(bool espelho) const
{
    if (espelho)
        return m_escrita->colunas;
    QStringList r;
    if (m_q.active())
        for (int c = 0; c < m_q.fieldCount(); ++c)
            r << m_q.fieldName(c);
    return r;
}

void ModeloQuery::atualiza()
{
    const bool espelho = espelha();
    const int linhas = espelho ? int(std::min<qsizetype>(m_escrita->linhas.size(), m_origem->recordCount()))
                               : m_q.active() ? m_q.recordCount() : 0;
    const bool eraVazia = m_linhas == 0;
    const QStringList nomes = nomesDasColunas(espelho);
    const bool outraForma = espelho != m_espelho || nomes != m_nomes;
    if (outraForma || linhas != m_linhas) {
        beginResetModel();
        m_espelho = espelho;
        m_nomes = nomes;
        m_linhas = linhas;
        m_colunas = int(nomes.size());
        endResetModel();
    } else if (m_linhas > 0 && m_colunas > 0) {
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
    if (m_espelho) {
        // What was true at the last refresh may not be now (a new load).
        if (!m_escrita->valeCom(m_q, *m_origem) || index.row() >= m_escrita->linhas.size()
            || index.column() >= m_escrita->origem.size())
            return {};
        const int linha = m_escrita->linhas.at(index.row());
        const int coluna = m_escrita->origem.at(index.column());
        if (coluna < 0 || linha < 0 || linha >= m_origem->recordCount() || coluna >= m_origem->fieldCount())
            return {};
        return m_origem->displayText(linha, coluna);
    }
    if (!m_q.active() || index.row() >= m_q.recordCount() || index.column() >= m_q.fieldCount())
        return {};
    return m_q.displayText(index.row(), index.column());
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
