// The load table: one row per load, holding all that defines it: the command
// that runs it (command line, the PDV list's menu, the send tab's buttons),
// the PDV table and its key, the back-office source, the column map with its
// conversions, the procedure that writes the rows and the texts it writes.
// Adding a load is one row in tabela.cpp and its test.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace sinc {

namespace cargas {
struct Ambiente;
}

// How the value of a PDV column is made from the source row.
enum class Conversao {
    Copia,     // the source column as its text would be stored (cut or rounded by the PDV's column)
    Numero,    // the source column read as a number (NULL: 0)
    Inteiro,   // the source column's text as an integer, 0 when it is not one
    Decimal,   // the source column's text as a number under the regional settings, 0 when it is not one
    Um,        // the integer 1 (no source column)
    Zero,      // the text "0" (no source column)
};

struct ColunaDeCarga {
    const char *pdv;                         // PDV column, and the statement's parameter
    const char *origem = nullptr;            // source column; none for a constant
    Conversao conversao = Conversao::Copia;
};

// The event-log line a load writes for each row.
enum class LinhaPorRegistro {
    Nenhuma,
    Cliente,    // before the row: start text, IP, " | ", NOME (stamped)
    Promocao,   // after the row: "ENVIEI PROMOCAO: " ... (plain)
    Item,       // after the row: PDV NOME, " - ENVIEI PRODUTO: " ... (plain)
};

struct Carga {
    using Procedimento = void (*)(cargas::Ambiente &, const Carga &);

    // The command that runs it. The loads of one command are consecutive
    // rows; the command's own settings (menu, button, separator, commit,
    // repetition) are those of its first row.
    const char *comando = nullptr;       // on the command line ("carga clientes")
    const char *menu = nullptr;          // caption in the PDV list's menu
    const char *botao = nullptr;         // caption of its button on the send tab, if it has one
    bool separadorAntes = false;         // a line above it in the menu
    bool commitNoFim = false;            // the command ends with a commit of the PDV connection
    bool emEnviarTudo = true;            // run by "Enviar Tudo (PDV Selecionado)", in the table's order
    const char *deNovoApos = nullptr;    // "Enviar Tudo" runs the command again after this command

    // What it copies (a load without a table copies no rows itself).
    const char *tabela = nullptr;        // PDV table, the back office's of the same name
    const char *origem = nullptr;        // source query, on the back office
    std::vector<ColunaDeCarga> colunas = {};  // in the order the values are filled
    std::vector<const char *> chave = {};     // the PDV table's key columns
    const char *pulaSemValor = nullptr;  // source column whose empty text leaves the row out
    Procedimento procedimento = nullptr;

    // How it writes and what it says.
    const char *gravacao = nullptr;      // its statement; none: an INSERT of the column map
    const char *anexar = nullptr;        // statement of the PDV table's query during the load
    const char *inicio = nullptr;        // start line, followed by the PDV's NOME (or IP)
    bool identificaPorIp = false;
    const char *ok = nullptr;            // OK line, followed by the PDV's NOME
    const char *progresso = nullptr;     // progress label
    bool bombeiaDepois = true;           // window messages pumped after the gauge moves (else before)
    LinhaPorRegistro linha = LinhaPorRegistro::Nenhuma;
    bool toleraRecusa = false;           // a row the PDV refuses is left out and the load goes on

    bool copiaLinhas() const { return tabela != nullptr; }
    QStringList colunasDoPdv() const;
    QStringList colunasDaChave() const;
};

// A command: its loads, run in order on the PDV connection as it stands.
struct ComandoDeCarga {
    QString nome;                       // on the command line
    QString menu;                       // caption in the PDV list's menu
    QString botao;                      // caption of its button on the send tab ("" when none)
    bool separadorAntes = false;
    bool commitNoFim = false;
    std::vector<const Carga *> cargas;
};

// Every load, in the table's order.
const std::vector<Carga> &tabelaDeCargas();
// The commands, in the menu's order.
const std::vector<ComandoDeCarga> &comandosDeCarga();
// The command of that name (command line), nullptr when none.
const ComandoDeCarga *comandoDeCarga(const QString &nome);
// The load of a PDV table, nullptr when none.
const Carga *cargaDaTabela(const QString &tabela);
// "Enviar Tudo (PDV Selecionado)": the loads in order.
const std::vector<const Carga *> &cargasDeEnviarTudo();

} // namespace sinc
