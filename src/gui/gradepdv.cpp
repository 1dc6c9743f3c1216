/*
 * Shows the open record set of a db::Query as a coloured table and keeps the table and the query
 * on the same row. The model observes the query, turns each event into Qt row, reset or data
 * signals, and ends with linhaAtualMudou, which the grid answers in seguirQuery(). In the other
 * direction, a row picked in the view goes through linhaEscolhida() to moveTo(), and a typed cell
 * goes through setData(). m_sincronizando keeps the first path from triggering the second. In
 * Lista mode the grid also remembers the chosen row by its CODIGO, so the choice can stay put
 * while a walk moves the query.
 */
#include "gui/gradepdv.h"

#include "app/principal.h"
#include "gui/cores.h"

#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace sinc {

namespace {

// Every cell keeps its row's status colour, also on the selected row: the
// row commands act on is recognised by the row indicator, its bold text and
// a dark frame above and below it.
class DelegadoPDV : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The frame is drawn after the base painting, or the cell's background would cover it. Cells
    // are painted one at a time, so each draws its own piece of the top and bottom lines, and the
    // first and last columns close the sides.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const auto *m = qobject_cast<const ModeloPDV *>(index.model());
        if (!m || index.row() != m->linhaMarcada())
            return;
        painter->save();
        painter->setPen(QPen(QColor(0, 0, 0), 2));
        // The pen is two pixels wide, so the lines move one pixel inwards to stay within the cell:
        // a cell covering y 0 to 19 gets them at 1 and 18.
        const QRect r = option.rect.adjusted(0, 1, 0, -1);
        painter->drawLine(r.topLeft(), r.topRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        if (index.column() == 0)
            painter->drawLine(r.topLeft(), r.bottomLeft());
        if (index.column() == m->columnCount() - 1)
            painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Without the selected state the style paints no highlight, which would otherwise hide the
        // status colour. The base paint() calls this method to get its options.
        option->state &= ~QStyle::State_Selected;
        const auto *m = qobject_cast<const ModeloPDV *>(index.model());
        if (m && index.row() == m->linhaMarcada())
            option->font.setBold(true);
    }
};

} // namespace

// ---- model ----------------------------------------------------------------------

ModeloPDV::ModeloPDV(db::Query &q, Titulos titulos, QObject *parent)
    : QAbstractTableModel(parent), m_q(q), m_titulos(titulos)
{
    // The observer captures this, so the destructor has to remove it, and the query must outlive
    // the model. Events raised while leTudo() runs are ignored by evento(), which is why both
    // counts are taken right after it.
    m_obs = m_q.addObserver([this](db::QueryEvent e) { evento(e); });
    leTudo();
    m_linhas = rowCount();
    m_colunas = m_q.active() ? m_q.fieldCount() : 0;
}

ModeloPDV::~ModeloPDV() { m_q.removeObserver(m_obs); }

// Names are compared in upper case, so the case the database returns does not matter. A column not
// listed here is headed by its own field name.
QString ModeloPDV::titulo(const QString &coluna, Titulos titulos)
{
    const QString c = coluna.toUpper();
    if (c == QLatin1String("CODIGO"))
        return QStringLiteral("Código");
    if (c == QLatin1String("NOME"))
        return QStringLiteral("Nome do PDV");
    if (c == QLatin1String("IP"))
        return QStringLiteral("Endereço IP");
    if (c == QLatin1String("END_BASE"))
        return titulos == Titulos::Lista ? QStringLiteral("Endereco da Base (nao coloque o ip junto)")
                                         : QStringLiteral("Endereço da Base (Nao coloque o IP junto)");
    if (c == QLatin1String("ULT_SINC"))
        return QStringLiteral("Data Sinc.");
    if (c == QLatin1String("HORA_ULT_SINC"))
        return QStringLiteral("Hora Sinc.");
    return coluna;
}

// A minimum width in pixels, not a fixed one: larguraNecessaria() takes the largest of this, the
// content and the heading. 0 means the column has no minimum of its own.
int ModeloPDV::largura(const QString &coluna, Titulos titulos)
{
    const QString c = coluna.toUpper();
    if (c == QLatin1String("NOME"))
        return 250;
    if (c == QLatin1String("END_BASE") && titulos == Titulos::Lista)
        return 193;
    return 0;
}

QColor ModeloPDV::corFundo(const QString &onlineText)
{
    return qcor(Registro::linhaOnline(onlineText) ? Verde : Vermelho);
}

// With 3 records read, the pending new one is row 3. The result is -1 outside Insert, which
// matches no valid row in texto().
int ModeloPDV::linhaNova() const
{
    // New records are appended: they sit after the rows read so far.
    return m_q.active() && m_q.state() == db::RecordState::Insert ? m_q.recordCount() : -1;
}

// A m_marcada of -1 means that no row is marked, while a lower value means that the mark follows
// the query's current row. Once marcaLinha() has been called, the mark no longer follows the query
// by itself.
int ModeloPDV::linhaMarcada() const
{
    return m_marcada >= -1 ? m_marcada : linhaAtual();
}

// The old mark is read before it is overwritten, because both rows need repainting: going from row
// 2 to row 5 refreshes those two rows and the whole indicator column. The new mark is kept even
// when there are no rows to repaint.
void ModeloPDV::marcaLinha(int linha)
{
    const int antes = linhaMarcada();
    m_marcada = linha < 0 ? -1 : linha;
    if (linhaMarcada() == antes || m_linhas == 0)
        return;
    emit headerDataChanged(Qt::Vertical, 0, m_linhas - 1);
    for (int r : {antes, linhaMarcada()})
        if (r >= 0 && r < m_linhas)
            emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

void ModeloPDV::defineExtras(Extras extras)
{
    // A full reset, because the extra headings change the number of columns. The grid reacts to it
    // by recomputing widths and selecting its row again.
    beginResetModel();
    m_extras = std::move(extras);
    endResetModel();
}

void ModeloPDV::extrasMudaram()
{
    if (m_linhas > 0 && m_colunas > 0)
        emit dataChanged(index(0, 0), index(m_linhas - 1, columnCount() - 1), {Qt::DisplayRole, Qt::ToolTipRole});
}

// The query counts records from 1 and the model counts rows from 0, so record 1 is row 0. A
// pending new record has its row after the last one read.
int ModeloPDV::linhaAtual() const
{
    if (!m_q.active())
        return -1;
    if (m_q.state() == db::RecordState::Insert)
        return linhaNova();
    return m_q.recNo() - 1;
}

// Counts from the query as it is now, while m_linhas holds the count last announced to the view.
// evento() compares the two to find out what changed.
int ModeloPDV::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_q.active())
        return 0;
    return m_q.recordCount() + (m_q.state() == db::RecordState::Insert ? 1 : 0);
}

int ModeloPDV::columnCount(const QModelIndex &parent) const
{
    // The extra columns come after the query's fields: 6 fields and 2 extras make 8 columns, with
    // the extras at 6 and 7. With no fields known the extras are not shown either.
    return parent.isValid() || m_colunas == 0 ? 0 : m_colunas + int(m_extras.titulos.size());
}

QString ModeloPDV::texto(int row, int column) const
{
    if (row == linhaNova())
        return m_q.field(column).asString();   // the pending new record
    return m_q.displayText(row, column);       // shows the pending edit of the current row
}

QVariant ModeloPDV::data(const QModelIndex &index, int role) const
{
    // The view may ask for cells before the model has caught up with a query that was closed or
    // reopened, so the index is checked against the announced counts and the fields the query has
    // now.
    if (!index.isValid() || !m_q.active() || index.row() >= m_linhas || index.column() >= columnCount()
        || m_colunas > m_q.fieldCount())
        return {};
    try {
        const bool extra = index.column() >= m_colunas;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (extra)
                return m_extras.valores ? m_extras.valores(index.row()).value(index.column() - m_colunas) : QString();
            return texto(index.row(), index.column());
        case Qt::ToolTipRole:
            return m_extras.dica ? m_extras.dica(index.row()) : QVariant();
        case Qt::TextAlignmentRole:
            // The first extra column keeps the default alignment; only those after it are aligned
            // to the right.
            if (extra && index.column() > m_colunas)
                return int(Qt::AlignRight | Qt::AlignVCenter);   // the file counts
            return {};
        case Qt::BackgroundRole: {
            // The whole row takes its colour from ONLINE, whichever column is being painted. If
            // the query has no such field, an empty text goes through the same test.
            const int c = m_q.fieldIndex(QStringLiteral("ONLINE"));
            return corFundo(c >= 0 ? texto(index.row(), c) : QString());
        }
        case Qt::ForegroundRole:
            return QColor(Qt::white);
        default:
            return {};
        }
    } catch (const db::Error &) {
        // The view calls this while painting, so a database error ends as an empty cell and must
        // not escape into Qt's event handling.
        return {};
    }
}

QVariant ModeloPDV::headerData(int section, Qt::Orientation o, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, o, role);
    if (o == Qt::Horizontal) {
        if (section >= m_colunas && section < columnCount())
            return m_extras.titulos.value(section - m_colunas);
        if (!m_q.active() || section >= m_q.fieldCount())
            return {};
        return titulo(m_q.fieldName(section), m_titulos);
    }
    // Row indicator: the current row, the row being edited, the new row.
    if (section != linhaMarcada())
        return QString();
    // The mark can stand on a row other than the query's during a walk. The query's Insert or Edit
    // state does not belong to that row, so it gets the plain arrow.
    if (section != linhaAtual())
        return QStringLiteral("\u25B6");
    switch (m_q.state()) {
    case db::RecordState::Insert:
        return QStringLiteral("*");
    case db::RecordState::Edit:
        return QStringLiteral("I");
    default:
        return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags ModeloPDV::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Extra columns are computed and have no field behind them, so they stay read-only even in an
    // editable grid.
    if (m_editavel && index.isValid() && index.column() < m_colunas)
        f |= Qt::ItemIsEditable;
    return f;
}

// Writes a typed cell into the query's pending record, moving the query to that row first and
// putting it into Edit if it was only browsing. Nothing here posts the row; that happens when the
// query leaves it or the record is saved. A database error goes to aoErro and returns false.
bool ModeloPDV::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_editavel || role != Qt::EditRole || !index.isValid() || !m_q.active() || index.column() >= m_colunas)
        return false;
    try {
        const int row = index.row();
        if (row != linhaAtual())
            m_q.moveTo(row + 1);   // writes the row being edited first
        const QString novo = value.toString();
        if (m_q.state() == db::RecordState::Browse) {
            // Leaving a cell untouched does not put its row into editing.
            if (!m_q.isEmpty() && m_q.field(index.column()).asString() == novo)
                return true;
            m_q.edit();
        }
        m_q.field(index.column()).setAsString(novo);
        const int r = linhaAtual();
        if (r >= 0 && r < m_linhas)
            emit dataChanged(this->index(r, 0), this->index(r, columnCount() - 1));
        // The row may have just entered editing, which changes its indicator in the vertical
        // header.
        emit headerDataChanged(Qt::Vertical, 0, m_linhas > 0 ? m_linhas - 1 : 0);
        return true;
    } catch (const db::Error &e) {
        if (aoErro)
            aoErro(e.message());
        return false;
    }
}

void ModeloPDV::recarrega()
{
    beginResetModel();
    m_linhas = rowCount();
    m_colunas = m_q.active() ? m_q.fieldCount() : 0;
    endResetModel();
}

void ModeloPDV::leTudo()
{
    // The register is small: the grid shows all of it, and the record count
    // must be exact for the rows to line up with the query's.
    if (!m_q.active() || m_lendo)
        return;
    // Guards against re-entry: fetchAll() can raise query events, and evento() must not react to a
    // count that is still growing. Both exits clear the flag, otherwise the model would ignore
    // every later event.
    m_lendo = true;
    try {
        m_q.fetchAll();
    } catch (const db::Error &e) {
        m_lendo = false;
        if (aoErro)
            aoErro(e.message());
        return;
    }
    m_lendo = false;
}

// Turns a query event into the smallest model change that explains it. With 5 rows announced, 6
// now is an insertion at row 5, 4 is a removal of row 4, and 8, or another number of fields, is a
// full reset.
void ModeloPDV::evento(db::QueryEvent e)
{
    if (m_lendo)
        return;
    if (e == db::QueryEvent::Opened)
        leTudo();
    const int linhas = rowCount();
    const int colunas = m_q.active() ? m_q.fieldCount() : 0;
    switch (e) {
    case db::QueryEvent::Opened:
    case db::QueryEvent::Closed:
        recarrega();
        break;
    case db::QueryEvent::RowsChanged:
    case db::QueryEvent::StateChanged:
        if (colunas != m_colunas || linhas < m_linhas - 1 || linhas > m_linhas + 1) {
            recarrega();
        } else if (linhas == m_linhas + 1) {
            // A new record appended (or a row read): it shows at the end.
            beginInsertRows({}, m_linhas, m_linhas);
            m_linhas = linhas;
            endInsertRows();
        } else if (linhas == m_linhas - 1) {
            // The last row went away (a new record given up, a row deleted).
            beginRemoveRows({}, linhas, linhas);
            m_linhas = linhas;
            endRemoveRows();
        }
        // A deletion in the middle is announced as the loss of the last row, so the rows after it
        // now show other records. Refreshing all cells puts their contents right.
        if (m_linhas > 0 && m_colunas > 0)
            emit dataChanged(index(0, 0), index(m_linhas - 1, columnCount() - 1));
        break;
    case db::QueryEvent::Scrolled:
        break;
    }
    if (m_linhas > 0)
        emit headerDataChanged(Qt::Vertical, 0, m_linhas - 1);
    // Sent last, so that the grid's seguirQuery() finds the rows already announced when it looks
    // for the one to select.
    emit linhaAtualMudou(linhaAtual());
}

// ---- grid -----------------------------------------------------------------------

GradePDV::GradePDV(db::Query &q, ModeloPDV::Titulos titulos, QWidget *parent)
    : QTableView(parent), m_modelo(new ModeloPDV(q, titulos, this)), m_titulos(titulos)
{
    setModel(m_modelo);
    setItemDelegate(new DelegadoPDV(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    if (titulos == ModeloPDV::Titulos::Editor) {
        QFont f = horizontalHeader()->font();
        f.setPixelSize(14);
        horizontalHeader()->setFont(f);
    }
    m_modelo->aoErro = [this](const QString &msg) { reporta(msg); };
    connect(m_modelo, &ModeloPDV::linhaAtualMudou, this, &GradePDV::seguirQuery);
    // The send cycle closes and opens the register again: the list keeps
    // where the operator had scrolled it to.
    connect(m_modelo, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // The rows the view still holds (the query may be closed already).
        if (verticalHeader()->count() > 0)
            m_rolagem = verticalScrollBar()->value();
    });
    // Widths and selection come first and the scroll position last, since selecting could move it.
    // When the query closes, the position is saved; on reopening the view holds no rows, so the
    // save is skipped and the earlier value survives to be restored.
    connect(m_modelo, &QAbstractItemModel::modelReset, this, [this] {
        aplicaLarguras();
        updateGeometry();
        seguirQuery(m_modelo->linhaAtual());
        if (m_titulos == ModeloPDV::Titulos::Lista && m_modelo->rowCount() > 0 && m_rolagem >= 0) {
            // Brings the scroll bar's range up to date with the new rows; with the old range
            // setValue() would cut the position short.
            updateGeometries();
            verticalScrollBar()->setValue(m_rolagem);
        }
    });
    // Values written meanwhile (a stamp, a typed cell) may be wider.
    connect(m_modelo, &QAbstractItemModel::dataChanged, this, [this] { alargaAoConteudo(); });
    connect(m_modelo, &QAbstractItemModel::rowsInserted, this, [this] {
        alargaAoConteudo();
        updateGeometry();
    });
    connect(m_modelo, &QAbstractItemModel::rowsRemoved, this, [this] { updateGeometry(); });
    // setModel() creates the selection model, so this connection has to come after it.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &atual) { linhaEscolhida(atual); });
    setSomenteLeitura(titulos == ModeloPDV::Titulos::Lista);
    aplicaLarguras();
    seguirQuery(m_modelo->linhaAtual());
}

// With a heading of 24 pixels, rows of 20, a scroll bar of 15 and a frame of 1, five rows need 24
// + 100 + 15 + 2 = 141. The scroll bar is counted even when hidden, so its appearance does not
// cover a row.
int GradePDV::alturaDeLinhas(int linhas) const
{
    return horizontalHeader()->sizeHint().height() + linhas * verticalHeader()->defaultSectionSize()
           + horizontalScrollBar()->sizeHint().height() + 2 * frameWidth();
}

QSize GradePDV::sizeHint() const
{
    QSize s = QTableView::sizeHint();
    // The list asks for room for its rows within the two limits, and scrolls beyond the upper one.
    // The updateGeometry() calls in the constructor make the layout ask again when the row count
    // changes.
    if (m_titulos == ModeloPDV::Titulos::Lista)
        s.setHeight(alturaDeLinhas(std::clamp(m_modelo->rowCount(), kLinhasMinimas, kLinhasDesejadas)));
    return s;
}

QSize GradePDV::minimumSizeHint() const
{
    QSize s = QTableView::minimumSizeHint();
    if (m_titulos == ModeloPDV::Titulos::Lista)
        s.setHeight(alturaDeLinhas(kLinhasMinimas));
    return s;
}

void GradePDV::setSomenteLeitura(bool on)
{
    m_somenteLeitura = on;
    m_modelo->setEditavel(!on);
    if (on) {
        // A cell being typed into keeps what was typed: the row stays pending.
        if (state() == QAbstractItemView::EditingState) {
            if (QWidget *ed = indexWidget(currentIndex()))
                commitData(ed);
        }
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setSelectionBehavior(QAbstractItemView::SelectRows);
    } else {
        setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                        | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
        setSelectionBehavior(QAbstractItemView::SelectItems);
    }
    // The selection behaviour has just changed between whole rows and single cells, so the current
    // row is selected again in the new form.
    seguirQuery(m_modelo->linhaAtual());
}

// For NOME, with its minimum of 250, a content width of 180 gives 250 and one of 310 gives 310.
// Extra columns lie past the query's fields and have no name to look up, so they count 0 as
// minimum.
int GradePDV::larguraNecessaria(int coluna)
{
    db::Query &q = m_modelo->query();
    const int manual = coluna < q.fieldCount() ? ModeloPDV::largura(q.fieldName(coluna), m_titulos) : 0;
    return std::max({manual, sizeHintForColumn(coluna), horizontalHeader()->sectionSizeHint(coluna)});
}

void GradePDV::aplicaLarguras()
{
    db::Query &q = m_modelo->query();
    if (!q.active())
        return;
    for (int c = 0; c < m_modelo->columnCount(); ++c)
        setColumnWidth(c, larguraNecessaria(c));
}

// Only widens, so a column the operator made wider keeps its width when values change. Narrowing
// happens in aplicaLarguras(), after a reset.
void GradePDV::alargaAoConteudo()
{
    db::Query &q = m_modelo->query();
    if (!q.active())
        return;
    for (int c = 0; c < m_modelo->columnCount(); ++c) {
        const int w = larguraNecessaria(c);
        if (columnWidth(c) < w)
            setColumnWidth(c, w);
    }
}

// Returns an empty code for row -1, for a closed query and for a pending new record, whose row
// equals recordCount(). linhaDoCodigo() answers an empty code with -1, so such a row ends up as no
// choice.
QString GradePDV::codigoDaLinha(int linha) const
{
    const db::Query &q = m_modelo->query();
    const int coluna = q.active() ? q.fieldIndex(QStringLiteral("CODIGO")) : -1;
    if (coluna < 0 || linha < 0 || linha >= q.recordCount())
        return QString();
    return q.storedText(linha, coluna);
}

int GradePDV::linhaDoCodigo(const QString &codigo) const
{
    const db::Query &q = m_modelo->query();
    const int coluna = q.active() ? q.fieldIndex(QStringLiteral("CODIGO")) : -1;
    if (codigo.isEmpty() || coluna < 0)
        return -1;
    for (int i = 0; i < q.recordCount(); ++i)
        if (q.storedText(i, coluna) == codigo)
            return i;
    return -1;
}

// The early return makes escolhaMudou fire only on a real change, although seguirQuery() calls
// this after every query event outside a walk.
void GradePDV::escolhe(const QString &codigo)
{
    if (codigo == m_codigo)
        return;
    m_codigo = codigo;
    emit escolhaMudou(codigo);
}

// Finds the chosen code's row afresh each time, since the row number may differ after the register
// is reopened. If the code is not there, the mark and the selection are cleared but m_codigo is
// kept.
void GradePDV::mostraEscolha()
{
    const int linha = linhaDoCodigo(m_codigo);
    m_modelo->marcaLinha(linha);
    // Setting the current index emits currentRowChanged at once. The flag makes linhaEscolhida()
    // ignore it, otherwise showing the choice would count as the operator's click and move the
    // query.
    m_sincronizando = true;
    // Selected where it is, without scrolling the list under the pointer.
    const bool rola = hasAutoScroll();
    setAutoScroll(false);
    if (linha >= 0) {
        const int coluna = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex alvo = m_modelo->index(linha, coluna);
        // NoUpdate moves only the current cell, keeping its column; the selection is set
        // separately by selectRow().
        if (currentIndex() != alvo)
            selectionModel()->setCurrentIndex(alvo, QItemSelectionModel::NoUpdate);
        selectRow(linha);
    } else {
        selectionModel()->clearSelection();
    }
    setAutoScroll(rola);
    m_sincronizando = false;
}

// Brings the view to the query's row. The list goes through the chosen code and does not scroll,
// while the editor selects the row directly, or just one cell when editable, and scrolls to it.
void GradePDV::seguirQuery(int linha)
{
    if (m_titulos == ModeloPDV::Titulos::Lista) {
        // A walk moves the query row by row: the list stays on the
        // operator's row. Otherwise the query's row is the chosen one.
        if (!emCaminhada())
            escolhe(codigoDaLinha(linha));
        mostraEscolha();
        return;
    }
    m_sincronizando = true;
    if (linha >= 0 && linha < m_modelo->rowCount()) {
        const int coluna = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex alvo = m_modelo->index(linha, coluna);
        if (currentIndex() != alvo)
            selectionModel()->setCurrentIndex(alvo, QItemSelectionModel::NoUpdate);
        if (m_somenteLeitura)
            selectRow(linha);
        else
            selectionModel()->select(alvo, QItemSelectionModel::ClearAndSelect);
        scrollTo(alvo);
    } else {
        selectionModel()->clearSelection();
    }
    m_sincronizando = false;
}

// Handles a current-row change made by the operator. In the list the choice is recorded even if
// the query is already on that row; during a walk the query is left alone, because the walk is
// using its position.
void GradePDV::linhaEscolhida(const QModelIndex &atual)
{
    if (m_sincronizando || !atual.isValid())
        return;
    db::Query &q = m_modelo->query();
    if (m_titulos == ModeloPDV::Titulos::Lista) {
        emit linhaEscolhidaPeloOperador(atual.row());
        escolhe(codigoDaLinha(atual.row()));
        if (emCaminhada()) {
            // Noted: the walk comes back to it when it ends.
            mostraEscolha();
            return;
        }
    }
    if (!q.active() || atual.row() == m_modelo->linhaAtual())
        return;
    if (m_titulos != ModeloPDV::Titulos::Lista)
        emit linhaEscolhidaPeloOperador(atual.row());
    try {
        q.moveTo(atual.row() + 1);   // the row being edited is written first
    } catch (const db::Error &e) {
        reporta(e.message());
    }
    // Back on the query's row when the write was refused.
    QMetaObject::invokeMethod(this, [this] { seguirQuery(m_modelo->linhaAtual()); },
                              Qt::QueuedConnection);
}

void GradePDV::reporta(const QString &msg)
{
    if (aoErro)
        aoErro(msg);
}

// In an editable grid with no cell editor open, Insert appends a record, Ctrl+Delete calls
// aoApagar and Escape cancels a pending record. While a cell is being typed into, these keys keep
// their usual meaning, and Escape with nothing pending goes on to the base class.
void GradePDV::keyPressEvent(QKeyEvent *e)
{
    db::Query &q = m_modelo->query();
    if (!m_somenteLeitura && q.active() && state() != QAbstractItemView::EditingState) {
        try {
            if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier) {
                q.append();
                return;
            }
            if (e->key() == Qt::Key_Delete && (e->modifiers() & Qt::ControlModifier)) {
                if (aoApagar)
                    aoApagar();
                return;
            }
            if (e->key() == Qt::Key_Escape && q.state() != db::RecordState::Browse) {
                q.cancel();
                return;
            }
        } catch (const db::Error &err) {
            reporta(err.message());
            return;
        }
    }
    QTableView::keyPressEvent(e);
}

} // namespace sinc
