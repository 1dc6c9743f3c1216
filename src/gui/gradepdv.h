// The PDV list: a table model over the register query (Registro::cadastro()) and the grid
// that shows it, read-only in the main window and editable in the registry
// editor. Both grids share the query, so they show the same rows and the same
// current row, and a change in one shows in the other at once.
#pragma once

#include "db/db.h"
#include "core/operador.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <functional>

namespace sinc {

class TFrmPrincipal;

class ModeloPDV : public QAbstractTableModel {
    Q_OBJECT
public:
    // Titles of the main window's list or of the editor's grid.
    enum class Titulos { Lista, Editor };

    ModeloPDV(db::Query &q, Titulos titulos, QObject *parent = nullptr);
    ~ModeloPDV() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // Cells can be typed into (the editor's grid while it is editable).
    void setEditavel(bool on) { m_editavel = on; }
    bool editavel() const { return m_editavel; }

    // Where an error of a cell write goes (the error box).
    std::function<void(const QString &)> aoErro;

    db::Query &query() { return m_q; }
    // Row of the query's current record, the new record while one is being
    // inserted (0-based); -1 when there is none.
    int linhaAtual() const;
    // Row that holds the record being inserted, -1 when none.
    int linhaNova() const;

    // Columns the main window adds after the register's (what it knows of
    // each PDV beyond its row), their values and a tooltip per row.
    struct Extras {
        QStringList titulos;
        std::function<QStringList(int row)> valores;
        std::function<QString(int row)> dica;
    };
    void defineExtras(Extras extras);
    // The extras changed (a new situation, files counted again).
    void extrasMudaram();

    // The row commands act on, marked in the list (bold, framed, the row
    // indicator): the query's current row, unless marcaLinha says another
    // (the operator's row while a walk moves the query). -1: none.
    int linhaMarcada() const;
    void marcaLinha(int linha);   // -1 follows the query again

    static QString titulo(const QString &coluna, Titulos titulos);
    // Width in pixels of a column, 0 for the grid's default.
    static int largura(const QString &coluna, Titulos titulos);
    static QColor corFundo(const QString &onlineText);

signals:
    // The query moved to another record.
    void linhaAtualMudou(int linha);

private:
    void evento(db::QueryEvent e);
    void recarrega();
    void leTudo();
    QString texto(int row, int column) const;

    db::Query &m_q;
    Titulos m_titulos;
    bool m_editavel = false;
    bool m_lendo = false;
    int m_obs = -1;
    int m_linhas = 0;
    int m_colunas = 0;   // the register's columns
    Extras m_extras;
    int m_marcada = -2;   // -2: the query's current row; -1: none
};

// The grid over a ModeloPDV. Moving to another row first writes the row
// being edited (an error keeps the grid on that row and goes to aoErro).
class GradePDV : public QTableView {
    Q_OBJECT
public:
    GradePDV(db::Query &q, ModeloPDV::Titulos titulos, QWidget *parent = nullptr);

    ModeloPDV *modelo() const { return m_modelo; }

    // Read-only with whole-row selection (the main list, the editor after
    // "Grava"), or cell editing (the editor when it opens, after "Novo PDV").
    void setSomenteLeitura(bool on);
    bool somenteLeitura() const { return m_somenteLeitura; }

    // Errors of writes the grid does on its own.
    std::function<void(const QString &)> aoErro;
    // True while a walk of the register moves its current row (the main
    // list then keeps showing the operator's row, and a pick only notes it).
    std::function<bool()> caminhando;
    // CODIGO of the row the operator chose (the main list); empty when none.
    QString codigoEscolhido() const { return m_codigo; }
    // The query's current row is the chosen one again (a walk has ended).
    void sincroniza() { seguirQuery(m_modelo->linhaAtual()); }
    // Deletion with the grid's own keys (Ctrl+Delete); the editor points it
    // at its delete procedure so the operator is asked first.
    std::function<void()> aoApagar;

    // Columns as wide as their titles and values, and NOME (and END_BASE in
    // the main list) at least as wide as they always were; a horizontal
    // scroll bar shows where they do not all fit. alargaAoConteudo only
    // widens, so a column the operator widened stays so.
    void aplicaLarguras();
    void alargaAoConteudo();

    // The main list asks for the height of all its rows (up to 40) and
    // needs that of at least 10.
    static constexpr int kLinhasMinimas = 10;
    static constexpr int kLinhasDesejadas = 40;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The operator moved to another row (0-based), not the query.
    void linhaEscolhidaPeloOperador(int linha);
    // The chosen row is another PDV (the operator's pick, or the query's row
    // outside a walk): its CODIGO.
    void escolhaMudou(const QString &codigo);

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void seguirQuery(int linha);
    void linhaEscolhida(const QModelIndex &atual);
    // The main list: the chosen row shown selected and marked, without scrolling.
    void mostraEscolha();
    void escolhe(const QString &codigo);
    QString codigoDaLinha(int linha) const;
    int linhaDoCodigo(const QString &codigo) const;
    bool emCaminhada() const { return caminhando && caminhando(); }
    void reporta(const QString &msg);
    int larguraNecessaria(int coluna);
    int alturaDeLinhas(int linhas) const;

    ModeloPDV *m_modelo;
    ModeloPDV::Titulos m_titulos;
    bool m_somenteLeitura = false;
    bool m_sincronizando = false;
    QString m_codigo;
    int m_rolagem = -1;   // the list's scroll position kept across a reopening of the register
};

} // namespace sinc
