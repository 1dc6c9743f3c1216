#include "gui/modeloquery.h"

namespace sinc {

ModeloQuery::ModeloQuery(db::Query &q, QObject *parent) : QAbstractTableModel(parent), m_q(q)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ModeloQuery::atualiza);
    m_obs = m_q.addObserver([this](db::QueryEvent) { agenda(); });
    atualiza();
}

ModeloQuery::~ModeloQuery() { m_q.removeObserver(m_obs); }

void ModeloQuery::agenda()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void ModeloQuery::atualiza()
{
    const int linhas = m_q.active() ? m_q.recordCount() : 0;
    const int colunas = m_q.active() ? m_q.fieldCount() : 0;
    if (linhas != m_linhas || colunas != m_colunas) {
        beginResetModel();
        m_linhas = linhas;
        m_colunas = colunas;
        endResetModel();
    } else if (m_linhas > 0 && m_colunas > 0) {
        emit dataChanged(index(0, 0), index(m_linhas - 1, m_colunas - 1));
    }
    emit atualizado();
}

int ModeloQuery::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_linhas; }
int ModeloQuery::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_colunas; }

QVariant ModeloQuery::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_linhas || index.column() >= m_colunas)
        return {};
    if (!m_q.active() || index.row() >= m_q.recordCount() || index.column() >= m_q.fieldCount())
        return {};
    if (role == Qt::DisplayRole)
        return m_q.displayText(index.row(), index.column());
    return {};
}

QVariant ModeloQuery::headerData(int section, Qt::Orientation o, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (o == Qt::Vertical)
        return section + 1;
    if (section >= m_colunas || !m_q.active())
        return {};
    return m_q.fieldName(section);
}

} // namespace sinc
