#include "loads/tabela.h"

namespace sinc {

const std::vector<ComandoDeCarga> &comandosDeCarga()
{
    static const std::vector<ComandoDeCarga> tabela = {
        {QStringLiteral("empresa"), QStringLiteral("3 - Carga Empresa"), true, {Carga::Empresa}},
        {QStringLiteral("clientes"), QStringLiteral("5 - Carga de Clientes"), false, {Carga::Clientes}},
        {QStringLiteral("produtos"), QStringLiteral("6 - Carga de Produtos"), false, {Carga::Produtos}},
        {QStringLiteral("estoque"), QStringLiteral("7 - Carga de Estoque"), false, {Carga::Estoque}},
        {QStringLiteral("funcionarios"), QStringLiteral("9 - Carga de Funcionarios"), false, {Carga::Funcionarios}},
        {QStringLiteral("condpgto"), QStringLiteral("10 - Carga de Cond. Pgto."), false, {Carga::CondPgto}},
        {QStringLiteral("usuarios"), QStringLiteral("11 - Carga de Usuários"), false, {Carga::Usuarios}},
        {QStringLiteral("precos"), QStringLiteral("15 - Carga de Tabelas de Preços"), false,
         {Carga::TabelaPrecos, Carga::PrecosProdutos}},
        {QStringLiteral("promocoes"), QStringLiteral("16 - Carga de Promoções"), false,
         {Carga::Promocao, Carga::PromocaoItens}, true},
        {QStringLiteral("composicao"), QStringLiteral("17 - Carga de Composições dos Produtos"), false,
         {Carga::Composicao}},
        {QStringLiteral("ibpt"), QStringLiteral("18 - Carga Tabela IBPT"), true, {Carga::Ibpt}},
    };
    return tabela;
}

const ComandoDeCarga *comandoDeCarga(const QString &nome)
{
    for (const ComandoDeCarga &c : comandosDeCarga())
        if (c.nome == nome)
            return &c;
    return nullptr;
}

const std::vector<Carga> &cargasDeEnviarTudo()
{
    static const std::vector<Carga> cargas = {
        Carga::Clientes, Carga::Produtos, Carga::Estoque, Carga::Funcionarios, Carga::CondPgto,
        Carga::Usuarios, Carga::TabelaPrecos, Carga::PrecosProdutos, Carga::Promocao, Carga::PromocaoItens,
        Carga::Composicao,
        // Promotions again, after the compositions.
        Carga::Promocao, Carga::PromocaoItens,
        Carga::Ibpt,
    };
    return cargas;
}

} // namespace sinc
