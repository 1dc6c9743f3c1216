/*
 * Defines the fixed list of loads and derives two other views from it: the commands, which group
 * neighbouring rows, and the flat sequence that sends everything. Each view is a static vector
 * built at the first call of its accessor, and its builder calls the accessor of the view before
 * it, so the order of first calls from outside does not matter. The derived views hold pointers
 * into the load table and copy no load, which is why the table must not change once built. The
 * lookups by command and by PDV table are linear searches that return such pointers, or nullptr.
 */
#include "loads/apoio.h"

#include <algorithm>

namespace sinc {

namespace {

// These three let the column maps name a conversion without the enum's prefix. Um and Zero have no
// short form and are written in full.
constexpr Conversao Numero = Conversao::Numero;
constexpr Conversao Inteiro = Conversao::Inteiro;
constexpr Conversao Decimal = Conversao::Decimal;

// Each column copied from the back-office column of the same name.
std::vector<ColunaDeCarga> mesmosNomes(std::initializer_list<const char *> nomes)
{
    std::vector<ColunaDeCarga> r;
    // The third member keeps its default, Conversao::Copia, so a column that needs another
    // conversion has to be written out as in the product load. Only the pointers are stored: the
    // names must outlive the table, as string literals do.
    for (const char *n : nomes)
        r.push_back({n, n});
    return r;
}

// Takes the first list by value and appends the second, keeping the order of both. The customer
// load uses it to put BKP_CODIGO, fed from CODIGO, ahead of the columns copied under their own
// names, so the source's CODIGO fills two PDV columns.
std::vector<ColunaDeCarga> junta(std::vector<ColunaDeCarga> a, const std::vector<ColunaDeCarga> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The order of the rows is part of their meaning: it gives the order of the commands, the order of
// the loads within a command and the order in which everything is sent. Rows that share a comando
// must stay next to each other, since criaComandos compares a row only with the command it opened
// last. This function must not call the accessors below, because they wait for its result.
std::vector<Carga> criaTabela()
{
    // Designated initializers have to follow the order of the members in Carga; a member left out
    // keeps its default there, so a row without emEnviarTudo takes part in sending everything. The
    // product load has its own gravacao, which gravacaoDe returns without looking at colunas: a
    // column added to that map needs its column and parameter in the text too. The two are in
    // different orders (SERVICO comes before MARCA in the map, after it in the statement), so they
    // correspond by name and not by position. An anexar with WHERE 1=2 selects the table's columns
    // but no rows.
    return {
        {.comando = "empresa", .menu = "3 - Carga Empresa", .separadorAntes = true, .emEnviarTudo = false,
         .chave = {"CODIGO"}, .procedimento = &cargas::enfileiraEmpresa},

        {.comando = "clientes", .menu = "5 - Carga de Clientes", .botao = "Enviar Clientes (PDV Selecionado)",
         .tabela = "CAD_CLIENTES", .origem = "SELECT * FROM CAD_CLIENTES",
         .colunas = junta({{"BKP_CODIGO", "CODIGO"}},
                          mesmosNomes({"CODIGO", "NOME", "ENDERECO", "COMPLEMENTO", "ENDERECO_NUMERO", "BAIRRO",
                                       "MUNICIPIO", "NFE_CIDADE_COD", "ESTADO", "IE_RG", "IE_RG_ORGAOEXP", "CNPJ_CPF",
                                       "OBSERVACAO", "TELEFONE", "TELEFONE_2", "TELEFONE_3", "TELEFONE_RESIDENCIAL",
                                       "FAX", "CELULAR", "CEP", "PESSOA", "FANTASIA", "LIMITECRED", "BLOQUEADO",
                                       "SERASA", "APELIDO"})),
         .chave = {"CODIGO"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_CLIENTES", .inicio = " - SINCRONISMO COMPLETO [CLIENTES]. ",
         .identificaPorIp = true, .ok = " - OK - SINCRONISMO COMPLETO [CLIENTES]. ",
         .progresso = "SINCRONIZANDO CLIENTES.", .bombeiaDepois = true, .linha = LinhaPorRegistro::Cliente},

        // Sent as one update-or-insert batch matched on the barcode, after the
        // question whether to empty the PDV's table first.
        {.comando = "produtos", .menu = "6 - Carga de Produtos", .botao = "Enviar Produtos (PDV Selecionado)",
         .tabela = "CAD_PRODUTOS", .origem = "SELECT * FROM CAD_PRODUTOS\nWHERE BLOQUEADO = 0",
         .colunas = {{"EMPRESA", nullptr, Conversao::Um}, {"COD_BARRAS", "COD_BARRAS", Numero},
                     {"CODIGO_EAN", "CODIGO_EAN"}, {"MERCADORIA", "MERCADORIA"}, {"APELIDO", "APELIDO"},
                     {"MERCADORIA_2", "MERCADORIA_2"}, {"MERCADORIA_3", "MERCADORIA_3"},
                     {"TRIBUTACAO", "TRIBUTACAO"}, {"UM", "UM"}, {"UM2", "UM2"}, {"UM3", "UM3"},
                     {"SERVICO", "SERVICO", Inteiro}, {"BALANCA", "BALANCA", Inteiro}, {"MARCA", "MARCA", Inteiro},
                     {"CATEGORIA", "CATEGORIA", Inteiro}, {"CODIGO_CEST", "CODIGO_CEST"},
                     {"PRECOCOMPRA", "PRECOCOMPRA", Decimal}, {"CUSTOEENCARGOS", "CUSTOEENCARGOS", Decimal},
                     {"VALOR1", "VALOR1", Decimal}, {"PRECO_DESCONTO", "PRECO_DESCONTO", Decimal},
                     {"QTD", "QTD", Decimal}, {"QTD2", "QTD2", Decimal}, {"QTD3", "QTD3", Decimal},
                     {"QTDX", "QTDX", Decimal}, {"QTDX2", "QTDX2", Decimal}, {"QTDX3", "QTDX3", Decimal},
                     {"PERTENCE_X", "PERTENCE_X", Inteiro}, {"CST", "CST"}, {"CSOSN", "CSOSN"},
                     {"CSTPIS", "CSTPIS"}, {"CSTCOFINS", "CSTCOFINS"}, {"CSTIPI", "CSTIPI"},
                     {"ALIQICMS", "ALIQICMS", Decimal}, {"ALIQIPI", "ALIQIPI", Decimal},
                     {"ALIQPIS", "ALIQPIS", Decimal}, {"ALIQCOFINS", "ALIQCOFINS", Decimal},
                     {"RED_BC_ICMS", "RED_BC_ICMS", Decimal}, {"RED_BC_IPI", "RED_BC_IPI", Decimal},
                     {"RED_BC_PIS", "RED_BC_PIS", Decimal}, {"RED_BC_COFINS", "RED_BC_COFINS", Decimal},
                     {"CFOP_ENT_DE", "CFOP_ENT_DE"}, {"CFOP_ENT_FE", "CFOP_ENT_FE"},
                     {"CFOP_SAI_DE", "CFOP_SAI_DE"}, {"CFOP_SAI_FE", "CFOP_SAI_FE"},
                     {"BLOQUEADO", nullptr, Conversao::Zero}, {"NCM", "NCM"},
                     {"PRODUTO_COMPOSTO", "PRODUTO_COMPOSTO"}},
         .chave = {"COD_BARRAS"}, .procedimento = &cargas::atualizaProdutos,
         .gravacao =
             "update or insert into cad_produtos(empresa, cod_barras, CODIGO_EAN, MERCADORIA, APELIDO, MERCADORIA_2, "
             "MERCADORIA_3, TRIBUTACAO, UM, UM2, UM3, MARCA, CATEGORIA, CODIGO_CEST, SERVICO, BALANCA, \n"
             "PRECOCOMPRA, CUSTOEENCARGOS, VALOR1, PRECO_DESCONTO, QTD, QTD2, QTD3, QTDX, QTDX2, QTDX3, PERTENCE_X, "
             "CST, CSOSN, CSTPIS, CSTCOFINS, CSTIPI, ALIQICMS, \n"
             "ALIQIPI, ALIQPIS, ALIQCOFINS, RED_BC_ICMS, RED_BC_IPI, RED_BC_PIS, RED_BC_COFINS, CFOP_ENT_DE, "
             "CFOP_ENT_FE, CFOP_SAI_DE, CFOP_SAI_FE, BLOQUEADO, NCM, \n"
             "PRODUTO_COMPOSTO)\n"
             " VALUES(:empresa, :cod_barras, :CODIGO_EAN, :MERCADORIA, :APELIDO, :MERCADORIA_2, :MERCADORIA_3, "
             ":TRIBUTACAO, :UM, :UM2, :UM3, :MARCA, :CATEGORIA, :CODIGO_CEST, \n"
             ":SERVICO, :BALANCA, :PRECOCOMPRA, :CUSTOEENCARGOS, :VALOR1, :PRECO_DESCONTO, :QTD, :QTD2, :QTD3, "
             ":QTDX, :QTDX2, :QTDX3, :PERTENCE_X, :CST, :CSOSN, \n"
             ":CSTPIS, :CSTCOFINS, :CSTIPI, :ALIQICMS, :ALIQIPI, :ALIQPIS, :ALIQCOFINS, :RED_BC_ICMS, :RED_BC_IPI, "
             ":RED_BC_PIS, :RED_BC_COFINS, :CFOP_ENT_DE, \n"
             ":CFOP_ENT_FE, :CFOP_SAI_DE, :CFOP_SAI_FE, :BLOQUEADO, :NCM, :PRODUTO_COMPOSTO)\n"
             "matching (cod_barras)",
         .inicio = " - SINCRONISMO COMPLETO [PRODUTOS]. ", .ok = " - OK - SINCRONISMO COMPLETO [PRODUTOS]. ",
         .progresso = "SINCRONIZANDO PRODUTOS.", .bombeiaDepois = true},

        {.comando = "estoque", .menu = "7 - Carga de Estoque", .tabela = "CAD_PRODUTOS_ESTOQUE",
         .origem = "SELECT * FROM CAD_PRODUTOS_ESTOQUE",
         .colunas = mesmosNomes({"EMPRESA", "DEPARTAMENTO", "COD_BARRAS", "QTD", "QTDX"}),
         .chave = {"EMPRESA", "DEPARTAMENTO", "COD_BARRAS"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_PRODUTOS_ESTOQUE", .inicio = " - SINCRONISMO COMPLETO [PRODUTOS]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [ESTOQUE PRODUTOS]. ", .progresso = "ENVIANDO ESTOQUE.",
         .bombeiaDepois = false, .toleraRecusa = true},

        {.comando = "funcionarios", .menu = "9 - Carga de Funcionarios", .tabela = "CAD_FUNCIONARIOS",
         .origem = "SELECT * FROM CAD_FUNCIONARIOS",
         .colunas = mesmosNomes({"CODIGO", "NOME", "ENDERECO", "BAIRRO", "CIDADE", "CEP", "UF"}),
         .chave = {"CODIGO"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_FUNCIONARIOS WHERE 1=2", .inicio = " - SINCRONISMO COMPLETO [VENDEDORES]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [VENDEDORES]. ", .progresso = "SINCRONIZANDO FUNCIONARIOS.",
         .bombeiaDepois = false},

        {.comando = "condpgto", .menu = "10 - Carga de Cond. Pgto.", .tabela = "CAD_CONDPGTO",
         .origem = "SELECT * FROM CAD_CONDPGTO",
         .colunas = mesmosNomes({"CODIGO", "DESCRICAO", "PARCELAS", "VALE", "PROMOCAO", "PERCACRESCIMO",
                                 "PERCDESCONTO", "RESPEITA_LIMITECRED", "CONDICIONAL", "DESCONTOAPARTIR", "DINHEIRO",
                                 "CHEQUE", "CHEQUEPRE", "CARTCRED", "CARTDEB", "CREDIARIO", "CREDITO"}),
         .chave = {"CODIGO"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_CONDPGTO WHERE 1=2", .inicio = " - SINCRONISMO COMPLETO [COND_PGTO]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [COND. PGTO.]. ", .progresso = "SINCRONIZANDO COND PGTO.",
         .bombeiaDepois = false},

        {.comando = "usuarios", .menu = "11 - Carga de Usuários", .tabela = "CAD_USUARIOS",
         .origem = "SELECT * FROM CAD_USUARIOS",
         .colunas = mesmosNomes({"ID", "NOME", "SENHA", "NIVEL", "ID_VENDEDOR", "USUARIO_CX", "SENHA_CX",
                                 "SOMENTE_PDV"}),
         .chave = {"ID"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_USUARIOS WHERE 1=2", .inicio = " - SINCRONISMO COMPLETO [USUARIOS]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [CAD_USUARIOS]. ", .progresso = "SINCRONIZANDO CADASTRO DE USUARIOS.",
         .bombeiaDepois = false},

        {.comando = "precos", .menu = "15 - Carga de Tabelas de Preços", .tabela = "CAD_TABELA_PRECOS",
         .origem = "SELECT * FROM CAD_TABELA_PRECOS", .colunas = mesmosNomes({"CODIGO", "DESCRICAO"}),
         .chave = {"CODIGO"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_TABELA_PRECOS WHERE 1=2",
         .inicio = " - SINCRONISMO COMPLETO [TABELAS DE PREÇOS]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [CAD_TABELA_PRECOS]. ", .progresso = "SINCRONIZANDO CAD_TABELA_PRECOS.",
         .bombeiaDepois = false},
        {.comando = "precos", .tabela = "CAD_PRECOS_PRODUTOS", .origem = "SELECT * FROM CAD_PRECOS_PRODUTOS",
         .colunas = mesmosNomes({"CODIGO", "PRODUTO", "TABELA", "QTD", "PRECO", "PRECO_PRAZO"}),
         .chave = {"CODIGO"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_PRECOS_PRODUTOS WHERE 1=2",
         .inicio = " - SINCRONISMO COMPLETO [PREÇOS DEIFERENCIADOS DOS PRODUTOS]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [PREÇOS DEIFERENCIADOS DOS PRODUTOS]. ",
         .progresso = "SINCRONIZANDO PREÇOS DEIFERENCIADOS DOS PRODUTOS.", .bombeiaDepois = false},

        // Sent again by "Enviar Tudo" after the compositions.
        {.comando = "promocoes", .menu = "16 - Carga de Promoções", .botao = "Enviar Promocões (PDV Selecionado)",
         .commitNoFim = true, .deNovoApos = "composicao", .tabela = "CAD_PROMOCAO",
         .origem = "SELECT * FROM CAD_PROMOCAO WHERE DATAFINAL > CURRENT_DATE",
         .colunas = mesmosNomes({"CODIGO", "NOME", "DATAINICIAL", "DATAFINAL"}), .chave = {"CODIGO"},
         .procedimento = &cargas::substituiTabela, .anexar = "SELECT * FROM CAD_PROMOCAO WHERE 1=2",
         .inicio = " - SINCRONISMO COMPLETO [PROMOÇÕES]. ", .ok = " - OK - SINCRONISMO COMPLETO [CAD_PROMOCAO]. ",
         .progresso = "SINCRONIZANDO CAD_PROMOCAO.", .bombeiaDepois = false, .linha = LinhaPorRegistro::Promocao},
        {.comando = "promocoes", .tabela = "CAD_PROMOCAO_ITENS", .origem = "SELECT * FROM CAD_PROMOCAO_ITENS",
         .colunas = mesmosNomes({"CODIGO", "COD_PROMOCAO", "ITEM", "DESC_ITEM", "PRECO", "PRECONORMAL"}),
         .chave = {"CODIGO"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_PROMOCAO_ITENS WHERE 1=2",
         .inicio = " - SINCRONISMO COMPLETO [ITENS DAS PROMOÇÕES]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [CAD_PROMOCAO_ITENS]. ", .progresso = "SINCRONIZANDO CAD_PROMOCAO_ITENS.",
         .bombeiaDepois = false, .linha = LinhaPorRegistro::Item},

        // A row without a code is left out.
        {.comando = "composicao", .menu = "17 - Carga de Composições dos Produtos",
         .tabela = "CAD_PRODUTOS_COMPOSICAO", .origem = "SELECT * FROM CAD_PRODUTOS_COMPOSICAO",
         .colunas = mesmosNomes({"CODIGO", "ID_PRODUTO", "COD_BARRAS", "QTD", "UM", "VALOR_UNIT", "TOTAL", "ATALHO",
                                 "PERMITE_VENDA"}),
         .chave = {"CODIGO"}, .pulaSemValor = "CODIGO", .procedimento = &cargas::substituiTabela,
         .anexar = "select * from CAD_PRODUTOS_COMPOSICAO", .inicio = " - SINCRONISMO COMPLETO [COMPOSICAO]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [EMBALAGEM DOS PRODUTOS]. ",
         .progresso = "SINCRONIZANDO CAD_PRODUTOS_COMPOSICAO", .bombeiaDepois = false},

        {.comando = "ibpt", .menu = "18 - Carga Tabela IBPT", .separadorAntes = true, .tabela = "CAD_IBPT",
         .origem = "SELECT * FROM CAD_IBPT",
         .colunas = mesmosNomes({"CODIGO", "EX", "TIPO", "DESCRICAO", "TABELA", "DATAINI", "DATAFIM", "CHAVE",
                                 "NACIONAL_FEDERAL", "IMPORTADOS_FEDERAL", "ESTADUAL", "MUNICIPAL", "VERSAO"}),
         .chave = {"CODIGO", "EX", "TIPO"}, .procedimento = &cargas::substituiTabela,
         .anexar = "SELECT * FROM CAD_IBPT WHERE 1=2", .inicio = " - SINCRONISMO COMPLETO [TABELA IBPT]. ",
         .ok = " - OK - SINCRONISMO COMPLETO [CAD_IBPT]. ", .progresso = "SINCRONIZANDO CAD_IBPT.",
         .bombeiaDepois = false},
    };
}

// Turns runs of rows with the same comando into one command each. The two "precos" rows give one
// command with two loads, CAD_TABELA_PRECOS and then CAD_PRECOS_PRODUTOS; its caption comes from
// the first, and the second needs none. A missing caption, such as a null botao, becomes an empty
// string.
std::vector<ComandoDeCarga> criaComandos()
{
    std::vector<ComandoDeCarga> comandos;
    for (const Carga &c : tabelaDeCargas()) {
        // Only the last command is compared. A row of the same name placed further down would open
        // a second command, which comandoDeCarga would not find because it stops at the first
        // match.
        if (comandos.empty() || comandos.back().nome != QLatin1String(c.comando))
            comandos.push_back({QString::fromUtf8(c.comando), QString::fromUtf8(c.menu), QString::fromUtf8(c.botao),
                                c.separadorAntes, c.commitNoFim, {}});
        // c must stay a reference: the address kept is that of the element in the static table,
        // valid as long as the table is. Since this follows the opening of a command directly, no
        // command is left without loads, and the calls to cargas.front() rely on that.
        comandos.back().cargas.push_back(&c);
    }
    return comandos;
}

// Flattens the commands into loads and inserts the repeated ones. With the present table,
// "empresa" is left out and the sequence has 14 entries: one each for clientes, produtos, estoque,
// funcionarios, condpgto and usuarios, two for precos, two for promocoes, one for composicao, the
// same two of promocoes again, and one for ibpt. The result holds loads and not commands, so
// commitNoFim is not carried along.
std::vector<const Carga *> criaEnviarTudo()
{
    std::vector<const Carga *> cargas;
    for (const ComandoDeCarga &comando : comandosDeCarga()) {
        // The first row decides for the whole command. Skipping here also skips the search below,
        // so a command that is left out triggers no repetition.
        if (!comando.cargas.front()->emEnviarTudo)
            continue;
        cargas.insert(cargas.end(), comando.cargas.begin(), comando.cargas.end());
        // Looks through all commands for those to be repeated after this one. A repeated command
        // is appended with all its loads, whatever its own emEnviarTudo says, and its repetition
        // does not trigger another, as the outer loop visits each command once.
        for (const ComandoDeCarga &outro : comandosDeCarga())
            if (outro.cargas.front()->deNovoApos && comando.nome == QLatin1String(outro.cargas.front()->deNovoApos))
                cargas.insert(cargas.end(), outro.cargas.begin(), outro.cargas.end());
    }
    return cargas;
}

// Keeps the order and the duplicates of the list; an empty list gives an empty result.
QStringList nomes(const std::vector<const char *> &v)
{
    QStringList r;
    for (const char *n : v)
        r << QString::fromLatin1(n);
    return r;
}

} // namespace

// Includes the columns filled by a constant, such as EMPRESA and BLOQUEADO of the products, which
// Ambiente::iniciaEscrita leaves out of its own list. Positions in the two lists therefore do not
// correspond. A load without a column map, such as "empresa", gives an empty list.
QStringList Carga::colunasDoPdv() const
{
    QStringList r;
    for (const ColunaDeCarga &c : colunas)
        r << QString::fromLatin1(c.pdv);
    return r;
}

// In the order of the row, for the stock EMPRESA, DEPARTAMENTO, COD_BARRAS.
QStringList Carga::colunasDaChave() const { return nomes(chave); }

const std::vector<Carga> &tabelaDeCargas()
{
    // Built once, at the first call, and initialised safely even if threads race for it. The
    // vector is const, so its elements never move and pointers to them can be handed out.
    static const std::vector<Carga> tabela = criaTabela();
    return tabela;
}

const std::vector<ComandoDeCarga> &comandosDeCarga()
{
    // criaComandos asks for the load table, which is therefore complete before this vector is and
    // is destroyed after it. The pointers held here do not outlive what they point to.
    static const std::vector<ComandoDeCarga> comandos = criaComandos();
    return comandos;
}

const ComandoDeCarga *comandoDeCarga(const QString &nome)
{
    // The name has to match exactly, including case, unlike the table name in cargaDaTabela.
    for (const ComandoDeCarga &c : comandosDeCarga())
        if (c.nome == nome)
            return &c;
    return nullptr;
}

const Carga *cargaDaTabela(const QString &tabela)
{
    // The test for a null tabela keeps "empresa" out of the search; without it, an empty name
    // would match that load, since a QLatin1String made from a null pointer compares equal to an
    // empty string. Case is ignored, so cad_produtos, as the product statement writes it, finds
    // CAD_PRODUTOS.
    for (const Carga &c : tabelaDeCargas())
        if (c.tabela && tabela.compare(QLatin1String(c.tabela), Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

const std::vector<const Carga *> &cargasDeEnviarTudo()
{
    // The same pointer can occur more than once, as for the loads of "promocoes", so a position in
    // this list and not the load's address identifies a step.
    static const std::vector<const Carga *> cargas = criaEnviarTudo();
    return cargas;
}

} // namespace sinc
