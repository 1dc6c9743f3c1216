// The load table: every load, the commands that run them (the PDV list's menu,
// the send tab's buttons, the command line) and their order. Adding a load is
// one row here, its procedure in Cargas and its test.
#pragma once

#include <QString>
#include <vector>

namespace sinc {

enum class Carga {
    Empresa, Clientes, Produtos, Estoque, Funcionarios, CondPgto, Usuarios,
    TabelaPrecos, PrecosProdutos, Promocao, PromocaoItens, Composicao, Ibpt,
};

struct ComandoDeCarga {
    QString nome;                 // on the command line ("carga clientes")
    QString menu;                 // caption in the PDV list's menu
    bool separadorAntes = false;  // a line above it in the menu
    std::vector<Carga> cargas;    // run in this order, for the selected PDV
    bool commitNoFim = false;     // the PDV connection commits after the last one
};

// In the menu's order.
const std::vector<ComandoDeCarga> &comandosDeCarga();
// The command of that name (command line), nullptr when none.
const ComandoDeCarga *comandoDeCarga(const QString &nome);
// "Enviar Tudo (PDV Selecionado)": every load but the company's, in order.
const std::vector<Carga> &cargasDeEnviarTudo();

} // namespace sinc
