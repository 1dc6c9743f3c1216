// The full-load procedure and the table of load settings that drives it.
//
// A load replaces one PDV table by the rows of the back-office table of the
// same name, as one unit of work on the PDV connection: delete, every row,
// commit; any error rolls all of it back, so the PDV keeps the table it had.
// Rows travel as text (the PDV column converts them) through one prepared
// INSERT of the column map, many rows per round trip (array execution).
#include "loads/apoio.h"
#include "loads/interina.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <vector>

namespace sinc {

namespace {

// Per-row line of the event log.
enum class LinhaPorRegistro {
    Nenhuma,
    Cliente,    // before the row: start text, IP, " | ", NOME (stamped)
    Promocao,   // after the row: "ENVIEI PROMOCAO: " ... (plain)
    Item,       // after the row: PDV NOME, " - ENVIEI PRODUTO: " ... (plain)
};

struct Coluna {
    const char *pdv;
    const char *origem;
};

struct ConfigCarga {
    const char *tabela;           // PDV table; same name in the back office
    const char *apagar;           // delete statement
    const char *anexar;           // query that opens registro.tabelaPDV() on the PDV table's columns
    const char *origem;           // source query (back office)
    const char *inicio;           // start text
    bool identificaPorIp;         // start line followed by IP (else NOME)
    const char *ok;               // OK text, followed by NOME
    const char *progresso;        // progress label
    std::vector<Coluna> colunas;  // PDV column <- back-office column, in order
    bool bombeiaDepois;           // pump after the gauge (else before it)
    LinhaPorRegistro linha;
    bool toleraRecusa;            // a row the PDV refuses is left out, the load goes on
    const char *pulaSemValor;     // source column whose empty text skips the row
};

enum Id { Clientes, Estoque, Funcionarios, Usuarios, CondPgto, TabelaPrecos, PrecosProdutos, Promocao, PromocaoItens, Composicao, Ibpt };

const ConfigCarga kCargas[] = {
    // Clientes
    {"CAD_CLIENTES", "DELETE FROM CAD_CLIENTES", "SELECT * FROM CAD_CLIENTES", "SELECT * FROM CAD_CLIENTES",
        " - SINCRONISMO COMPLETO [CLIENTES]. ", true, " - OK - SINCRONISMO COMPLETO [CLIENTES]. ",
        "SINCRONIZANDO CLIENTES.",
        {{"BKP_CODIGO", "CODIGO"}, {"CODIGO", "CODIGO"}, {"NOME", "NOME"}, {"ENDERECO", "ENDERECO"},
         {"COMPLEMENTO", "COMPLEMENTO"}, {"ENDERECO_NUMERO", "ENDERECO_NUMERO"}, {"BAIRRO", "BAIRRO"},
         {"MUNICIPIO", "MUNICIPIO"}, {"NFE_CIDADE_COD", "NFE_CIDADE_COD"}, {"ESTADO", "ESTADO"},
         {"IE_RG", "IE_RG"}, {"IE_RG_ORGAOEXP", "IE_RG_ORGAOEXP"}, {"CNPJ_CPF", "CNPJ_CPF"},
         {"OBSERVACAO", "OBSERVACAO"}, {"TELEFONE", "TELEFONE"}, {"TELEFONE_2", "TELEFONE_2"},
         {"TELEFONE_3", "TELEFONE_3"}, {"TELEFONE_RESIDENCIAL", "TELEFONE_RESIDENCIAL"}, {"FAX", "FAX"},
         {"CELULAR", "CELULAR"}, {"CEP", "CEP"}, {"PESSOA", "PESSOA"}, {"FANTASIA", "FANTASIA"},
         {"LIMITECRED", "LIMITECRED"}, {"BLOQUEADO", "BLOQUEADO"}, {"SERASA", "SERASA"}, {"APELIDO", "APELIDO"}},
        true, LinhaPorRegistro::Cliente, false, nullptr},

    // Estoque
    {"CAD_PRODUTOS_ESTOQUE", "DELETE FROM CAD_PRODUTOS_ESTOQUE", "SELECT * FROM CAD_PRODUTOS_ESTOQUE",
        "SELECT * FROM CAD_PRODUTOS_ESTOQUE", " - SINCRONISMO COMPLETO [PRODUTOS]. ", false,
        " - OK - SINCRONISMO COMPLETO [ESTOQUE PRODUTOS]. ", "ENVIANDO ESTOQUE.",
        {{"EMPRESA", "EMPRESA"}, {"DEPARTAMENTO", "DEPARTAMENTO"}, {"COD_BARRAS", "COD_BARRAS"}, {"QTD", "QTD"},
         {"QTDX", "QTDX"}},
        false, LinhaPorRegistro::Nenhuma, true, nullptr},

    // Funcionarios
    {"CAD_FUNCIONARIOS", "DELETE FROM CAD_FUNCIONARIOS", "SELECT * FROM CAD_FUNCIONARIOS WHERE 1=2",
        "SELECT * FROM CAD_FUNCIONARIOS", " - SINCRONISMO COMPLETO [VENDEDORES]. ", false,
        " - OK - SINCRONISMO COMPLETO [VENDEDORES]. ", "SINCRONIZANDO FUNCIONARIOS.",
        {{"CODIGO", "CODIGO"}, {"NOME", "NOME"}, {"ENDERECO", "ENDERECO"}, {"BAIRRO", "BAIRRO"},
         {"CIDADE", "CIDADE"}, {"CEP", "CEP"}, {"UF", "UF"}},
        false, LinhaPorRegistro::Nenhuma, false, nullptr},

    // Usuarios
    {"CAD_USUARIOS", "DELETE FROM CAD_USUARIOS", "SELECT * FROM CAD_USUARIOS WHERE 1=2",
        "SELECT * FROM CAD_USUARIOS", " - SINCRONISMO COMPLETO [USUARIOS]. ", false,
        " - OK - SINCRONISMO COMPLETO [CAD_USUARIOS]. ", "SINCRONIZANDO CADASTRO DE USUARIOS.",
        {{"ID", "ID"}, {"NOME", "NOME"}, {"SENHA", "SENHA"}, {"NIVEL", "NIVEL"}, {"ID_VENDEDOR", "ID_VENDEDOR"},
         {"USUARIO_CX", "USUARIO_CX"}, {"SENHA_CX", "SENHA_CX"}, {"SOMENTE_PDV", "SOMENTE_PDV"}},
        false, LinhaPorRegistro::Nenhuma, false, nullptr},

    // CondPgto
    {"CAD_CONDPGTO", "DELETE FROM CAD_CONDPGTO", "SELECT * FROM CAD_CONDPGTO WHERE 1=2",
        "SELECT * FROM CAD_CONDPGTO", " - SINCRONISMO COMPLETO [COND_PGTO]. ", false,
        " - OK - SINCRONISMO COMPLETO [COND. PGTO.]. ", "SINCRONIZANDO COND PGTO.",
        {{"CODIGO", "CODIGO"}, {"DESCRICAO", "DESCRICAO"}, {"PARCELAS", "PARCELAS"}, {"VALE", "VALE"},
         {"PROMOCAO", "PROMOCAO"}, {"PERCACRESCIMO", "PERCACRESCIMO"}, {"PERCDESCONTO", "PERCDESCONTO"},
         {"RESPEITA_LIMITECRED", "RESPEITA_LIMITECRED"}, {"CONDICIONAL", "CONDICIONAL"},
         {"DESCONTOAPARTIR", "DESCONTOAPARTIR"}, {"DINHEIRO", "DINHEIRO"}, {"CHEQUE", "CHEQUE"},
         {"CHEQUEPRE", "CHEQUEPRE"}, {"CARTCRED", "CARTCRED"}, {"CARTDEB", "CARTDEB"}, {"CREDIARIO", "CREDIARIO"},
         {"CREDITO", "CREDITO"}},
        false, LinhaPorRegistro::Nenhuma, false, nullptr},

    // TabelaPrecos
    {"CAD_TABELA_PRECOS", "DELETE FROM CAD_TABELA_PRECOS", "SELECT * FROM CAD_TABELA_PRECOS WHERE 1=2",
        "SELECT * FROM CAD_TABELA_PRECOS", " - SINCRONISMO COMPLETO [TABELAS DE PREÇOS]. ", false,
        " - OK - SINCRONISMO COMPLETO [CAD_TABELA_PRECOS]. ", "SINCRONIZANDO CAD_TABELA_PRECOS.",
        {{"CODIGO", "CODIGO"}, {"DESCRICAO", "DESCRICAO"}},
        false, LinhaPorRegistro::Nenhuma, false, nullptr},

    // PrecosProdutos
    {"CAD_PRECOS_PRODUTOS", "DELETE FROM CAD_PRECOS_PRODUTOS", "SELECT * FROM CAD_PRECOS_PRODUTOS WHERE 1=2",
        "SELECT * FROM CAD_PRECOS_PRODUTOS", " - SINCRONISMO COMPLETO [PREÇOS DEIFERENCIADOS DOS PRODUTOS]. ", false,
        " - OK - SINCRONISMO COMPLETO [PREÇOS DEIFERENCIADOS DOS PRODUTOS]. ",
        "SINCRONIZANDO PREÇOS DEIFERENCIADOS DOS PRODUTOS.",
        {{"CODIGO", "CODIGO"}, {"PRODUTO", "PRODUTO"}, {"TABELA", "TABELA"}, {"QTD", "QTD"}, {"PRECO", "PRECO"},
         {"PRECO_PRAZO", "PRECO_PRAZO"}},
        false, LinhaPorRegistro::Nenhuma, false, nullptr},

    // Promocao
    {"CAD_PROMOCAO", "DELETE FROM CAD_PROMOCAO", "SELECT * FROM CAD_PROMOCAO WHERE 1=2",
        "SELECT * FROM CAD_PROMOCAO WHERE DATAFINAL > CURRENT_DATE", " - SINCRONISMO COMPLETO [PROMOÇÕES]. ", false,
        " - OK - SINCRONISMO COMPLETO [CAD_PROMOCAO]. ", "SINCRONIZANDO CAD_PROMOCAO.",
        {{"CODIGO", "CODIGO"}, {"NOME", "NOME"}, {"DATAINICIAL", "DATAINICIAL"}, {"DATAFINAL", "DATAFINAL"}},
        false, LinhaPorRegistro::Promocao, false, nullptr},

    // PromocaoItens
    {"CAD_PROMOCAO_ITENS", "DELETE FROM CAD_PROMOCAO_ITENS", "SELECT * FROM CAD_PROMOCAO_ITENS WHERE 1=2",
        "SELECT * FROM CAD_PROMOCAO_ITENS", " - SINCRONISMO COMPLETO [ITENS DAS PROMOÇÕES]. ", false,
        " - OK - SINCRONISMO COMPLETO [CAD_PROMOCAO_ITENS]. ", "SINCRONIZANDO CAD_PROMOCAO_ITENS.",
        {{"CODIGO", "CODIGO"}, {"COD_PROMOCAO", "COD_PROMOCAO"}, {"ITEM", "ITEM"}, {"DESC_ITEM", "DESC_ITEM"},
         {"PRECO", "PRECO"}, {"PRECONORMAL", "PRECONORMAL"}},
        false, LinhaPorRegistro::Item, false, nullptr},

    // Composicao
    {"CAD_PRODUTOS_COMPOSICAO", "DELETE FROM CAD_PRODUTOS_COMPOSICAO", "select * from CAD_PRODUTOS_COMPOSICAO",
        "SELECT * FROM CAD_PRODUTOS_COMPOSICAO", " - SINCRONISMO COMPLETO [COMPOSICAO]. ", false,
        " - OK - SINCRONISMO COMPLETO [EMBALAGEM DOS PRODUTOS]. ", "SINCRONIZANDO CAD_PRODUTOS_COMPOSICAO",
        {{"CODIGO", "CODIGO"}, {"ID_PRODUTO", "ID_PRODUTO"}, {"COD_BARRAS", "COD_BARRAS"}, {"QTD", "QTD"},
         {"UM", "UM"}, {"VALOR_UNIT", "VALOR_UNIT"}, {"TOTAL", "TOTAL"}, {"ATALHO", "ATALHO"},
         {"PERMITE_VENDA", "PERMITE_VENDA"}},
        false, LinhaPorRegistro::Nenhuma, false, "CODIGO"},

    // Ibpt
    {"CAD_IBPT", "DELETE FROM CAD_IBPT", "SELECT * FROM CAD_IBPT WHERE 1=2", "SELECT * FROM CAD_IBPT",
        " - SINCRONISMO COMPLETO [TABELA IBPT]. ", false, " - OK - SINCRONISMO COMPLETO [CAD_IBPT]. ",
        "SINCRONIZANDO CAD_IBPT.",
        {{"CODIGO", "CODIGO"}, {"EX", "EX"}, {"TIPO", "TIPO"}, {"DESCRICAO", "DESCRICAO"}, {"TABELA", "TABELA"},
         {"DATAINI", "DATAINI"}, {"DATAFIM", "DATAFIM"}, {"CHAVE", "CHAVE"},
         {"NACIONAL_FEDERAL", "NACIONAL_FEDERAL"}, {"IMPORTADOS_FEDERAL", "IMPORTADOS_FEDERAL"},
         {"ESTADUAL", "ESTADUAL"}, {"MUNICIPAL", "MUNICIPAL"}, {"VERSAO", "VERSAO"}},
        false, LinhaPorRegistro::Nenhuma, false, nullptr},
};

QString insertDe(const ConfigCarga &c)
{
    QStringList cols, params;
    for (const Coluna &col : c.colunas) {
        cols << QLatin1String(col.pdv);
        params << QLatin1Char(':') + QLatin1String(col.pdv);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(QLatin1String(c.tabela), cols.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
}

// A source row waiting in the current block: its values as text and the
// per-row line to write once it is stored (loads that stop at refused rows
// or write a line after each row).
struct Pendente {
    QStringList valores;
    QString linhaDepois;
    int origem = 0;   // its row in Query1
};

class Executor {
public:
    Executor(Cargas &p, const ConfigCarga &c)
        : m_p(p), m_c(c), m_pdv(p.registro.pdvDaOperacao()), m_ins(p.registro.basePDV()), m_bombeia(p.op(), p.cargaIntervaloBombeioMs),
          m_progresso(p.op(), QString::fromUtf8(c.progresso))
    {
        m_ins.setSql({insertDe(c)});
        m_lote = std::max(1, p.cargaLinhasPorLote);
        // Rows go straight from the source into the INSERT's arrays and are
        // sent in the background while the next ones are read.
        m_direto = !c.toleraRecusa && c.linha != LinhaPorRegistro::Promocao && c.linha != LinhaPorRegistro::Item;
        if (!m_direto)
            m_pendentes.reserve(size_t(m_lote));
    }

    void executa()
    {
        Cargas &p = m_p;
        const QString tabela = QLatin1String(m_c.tabela);

        // 1. Start line.
        const QString ident = m_c.identificaPorIp ? m_pdv.ip : m_pdv.nome;
        p.diario.evento(QString::fromUtf8(m_c.inicio) + ident);
        p.escrita = {};

        try {
        cargas::unidadeDeTrabalho(p, [&] {
            // 2. Empty the PDV table (committed with the rows).
            p.registro.sqlPDV().close();
            p.registro.sqlPDV().clearSql();
            p.registro.sqlPDV().addSql(QLatin1String(m_c.apagar));
            p.registro.sqlPDV().execSql();

            // 3. registro.tabelaPDV() on the PDV table's columns.
            p.registro.tabelaPDV().close();
            p.registro.tabelaPDV().setSql({QLatin1String(m_c.anexar)});
            p.registro.tabelaPDV().open();

            // 4. Source rows.
            cargas::abreOrigem(p, {QLatin1String(m_c.origem)}, tabela);
            QStringList colunasPdv, colunasOrigem;
            for (const Coluna &col : m_c.colunas) {
                colunasPdv << QLatin1String(col.pdv);
                colunasOrigem << QLatin1String(col.origem);
            }
            p.iniciaEscrita(colunasPdv, colunasOrigem);
            if (m_direto)
                m_lotes.emplace(m_ins, m_lote);
            // Every row of the source counts from the first one on; the rows
            // themselves are read as the loop goes, while the PDV writes.
            m_total = p.Query1.snapshotRowCount();

            // 5. Rows.
            while (!p.Query1.eof()) {
                linha();
                p.Query1.next();
            }
            if (m_lotes)
                m_lotes->termina();
            else
                envia();
        }, [&] { cargas::avisaDesfeita(p, tabela); });
        } catch (const db::Error &e) {
            throw nomeiaRecusa(e);
        }

        if (m_recusadas > 0) {
            // Rows the PDV refused were left out, as the load always did; said.
            const QString texto = QStringLiteral(" - AVISO: PDV %1: %2 LINHA(S) DE %3 RECUSADA(S) PELO PDV E DEIXADA(S) "
                                                 "DE FORA. PRIMEIRA: %4")
                                      .arg(m_pdv.nome).arg(m_recusadas).arg(tabela, m_primeiraRecusada);
            p.diario.evento(texto);
            p.diario.erro(texto);
        }
        m_perdas.relata(p, tabela, [this](int indice) {
            for (size_t k = 0; k < m_params.size(); ++k)
                if (m_params[k] == indice)
                    return QString::fromLatin1(m_c.colunas[k].pdv);
            return QString();
        });

        // 7. OK line.
        p.diario.evento(QString::fromUtf8(m_c.ok) + m_pdv.nome);
    }

private:
    void resolveCampos()
    {
        if (!m_campos.empty())
            return;
        m_campos.reserve(m_c.colunas.size());
        m_params.reserve(m_c.colunas.size());
        for (const Coluna &col : m_c.colunas) {
            m_campos.push_back(m_p.Query1.field(QLatin1String(col.origem)));   // Error naming a missing column
            m_params.push_back(m_ins.paramIndex(QLatin1String(col.pdv)));
        }
        // The column that names a row in the lines of values cut or rounded.
        m_exemplo = 0;
        for (const char *chave : {"CODIGO", "COD_BARRAS", "ID"}) {
            const auto it = std::find_if(m_c.colunas.begin(), m_c.colunas.end(),
                                         [&](const Coluna &c) { return qstrcmp(c.origem, chave) == 0; });
            if (it != m_c.colunas.end()) {
                m_exemplo = size_t(it - m_c.colunas.begin());
                break;
            }
        }
        if (m_c.pulaSemValor)
            m_chave = {m_p.Query1.field(QLatin1String(m_c.pulaSemValor))};
        if (m_c.linha == LinhaPorRegistro::Cliente)
            m_extra = {m_p.Query1.field(QStringLiteral("NOME"))};
        else if (m_c.linha == LinhaPorRegistro::Promocao)
            m_extra = {m_p.Query1.field(QStringLiteral("NOME")), m_p.Query1.field(QStringLiteral("DATAFINAL"))};
        else if (m_c.linha == LinhaPorRegistro::Item)
            m_extra = {m_p.Query1.field(QStringLiteral("DESC_ITEM")), m_p.Query1.field(QStringLiteral("PRECO"))};
    }

    void progresso() { m_progresso(m_total, m_p.Query1.recNo()); }

    // A row whose key column is empty is not sent.
    bool pula() { return !m_chave.empty() && m_chave[0].asString().isEmpty(); }

    // The current source row into the INSERT's arrays. A value the column
    // cannot take ends the load naming the row and the column.
    void adiciona()
    {
        for (size_t c = 0; c < m_c.colunas.size(); ++c) {
            bool perdeu = false;
            try {
                perdeu = m_ins.paramAt(m_params[c], m_lotes->linha()).setFromField(m_campos[c]);
            } catch (const db::Error &) {
                m_recusa = descreveRecusa(m_campos[m_exemplo].asString(), QString::fromLatin1(m_c.colunas[c].pdv));
                throw;
            }
            if (perdeu)
                m_perdas.conta(m_ins, m_params[c], [&] { return exemplo(m_campos[m_exemplo].asString()); });
        }
        m_lotes->fecha();
    }

    QString descreveRecusa(const QString &chave, const QString &coluna) const
    {
        return QStringLiteral("VALOR RECUSADO NA LINHA DE ORIGEM %1").arg(exemplo(chave))
               + (coluna.isEmpty() ? QString() : QStringLiteral(", COLUNA ") + coluna);
    }

    // The error that ended the load, naming the source row and the column
    // the PDV refused. A refusal by the server in a block sent in the
    // background names neither: the load, already rolled back, is run again
    // in a unit of work that is always rolled back, block by block under a
    // savepoint, then row by row in the block refused.
    db::Error nomeiaRecusa(const db::Error &e)
    {
        db::Connection &pdv = m_p.registro.basePDV();
        const bool doPdv = e.banco().isEmpty() || e.banco() == pdv.database();
        // A row in use on the PDV refused no value: looking for one would
        // only wait on the same lock again.
        if (m_recusa.isEmpty() && doPdv && m_direto && pdv.connected() && !e.isLockConflict()) {
            try {
                localizaRecusa();
            } catch (const std::exception &) {
                // nothing better to say than the server's own message
            }
        }
        if (m_recusa.isEmpty())
            return e;
        static const QRegularExpression bloco(QStringLiteral("\\n?-?At block line: \\d+, col: \\d+"));
        QString msg = e.message();
        msg.remove(bloco);
        db::Error r(msg + QStringLiteral("\n") + m_recusa, e.gdsCode());
        r.setBanco(e.banco());
        return r;
    }

    void localizaRecusa()
    {
        Cargas &p = m_p;
        m_lotes.reset();
        m_direto = false;
        m_campos.clear();
        m_params.clear();
        m_extra.clear();
        m_chave.clear();
        m_pendentes.clear();
        db::UnitOfWork unidade(p.registro.basePDV());
        p.registro.sqlPDV().close();
        p.registro.sqlPDV().setSql({QLatin1String(m_c.apagar)});
        p.registro.sqlPDV().execSql();
        cargas::abreOrigem(p, {QLatin1String(m_c.origem)}, QLatin1String(m_c.tabela));
        for (; !p.Query1.eof() && m_recusa.isEmpty(); p.Query1.next()) {
            resolveCampos();
            if (pula())
                continue;
            Pendente r;
            for (const db::Field &f : m_campos)
                r.valores << f.asString();
            m_pendentes.push_back(std::move(r));
            if (int(m_pendentes.size()) >= m_lote)
                testaBloco();
        }
        if (m_recusa.isEmpty())
            testaBloco();
        p.Query1.close();
        unidade.rollback();
    }

    // Sends the pending block under a savepoint; when the PDV refuses it,
    // finds the refused row and its column (m_recusa).
    void testaBloco()
    {
        if (m_pendentes.empty())
            return;
        db::Connection &pdv = m_p.registro.basePDV();
        static const QString kTeste = QStringLiteral("SINC_TESTE");
        preenche(0, int(m_pendentes.size()), false);
        pdv.savepoint(kTeste);
        try {
            m_ins.execute(int(m_pendentes.size()));
            pdv.releaseSavepoint(kTeste);
            m_pendentes.clear();
            return;
        } catch (const db::Error &) {
            pdv.rollbackToSavepoint(kTeste);
            pdv.releaseSavepoint(kTeste);
        }
        for (size_t i = 0; i < m_pendentes.size() && m_recusa.isEmpty(); ++i) {
            preenche(i, 1, false);
            pdv.savepoint(kTeste);
            try {
                m_ins.execute(1);
                pdv.releaseSavepoint(kTeste);
            } catch (const db::Error &) {
                pdv.rollbackToSavepoint(kTeste);
                pdv.releaseSavepoint(kTeste);
                m_recusa = descreveRecusa(m_pendentes[i].valores.value(qsizetype(m_exemplo)), colunaRecusada(i));
            }
        }
        m_pendentes.clear();
    }

    // The column of a refused pending row: the first one whose value, left
    // empty, lets the row in (none for a refusal of the whole row, such as
    // a repeated key).
    QString colunaRecusada(size_t i)
    {
        db::Connection &pdv = m_p.registro.basePDV();
        static const QString kColuna = QStringLiteral("SINC_COLUNA");
        for (size_t c = 0; c < m_c.colunas.size(); ++c) {
            if (m_pendentes[i].valores.value(qsizetype(c)).isEmpty())
                continue;
            preenche(i, 1, false);
            m_ins.paramAt(m_params[c], 0).clear();
            pdv.savepoint(kColuna);
            bool entrou = false;
            try {
                m_ins.execute(1);
                entrou = true;
            } catch (const db::Error &) {
            }
            pdv.rollbackToSavepoint(kColuna);
            pdv.releaseSavepoint(kColuna);
            if (entrou)
                return QString::fromLatin1(m_c.colunas[c].pdv);
        }
        return QString();
    }

    QString exemplo(const QString &chave) const
    {
        return QString::fromLatin1(m_c.colunas[m_exemplo].origem) + QLatin1Char(' ') + chave;
    }

    void linha()
    {
        Cargas &p = m_p;
        resolveCampos();
        if (m_c.linha == LinhaPorRegistro::Cliente)
            p.diario.evento(QString::fromUtf8(m_c.inicio) + m_pdv.ip + QStringLiteral(" | ") + m_extra[0].asString());
        if (m_c.bombeiaDepois) {
            progresso();
            m_bombeia();
        } else {
            m_bombeia();
            progresso();
        }
        if (pula())
            return;
        p.escrita.linhas << p.Query1.recNo() - 1;
        if (m_direto) {
            adiciona();
            return;
        }

        Pendente r;
        r.origem = p.Query1.recNo() - 1;
        r.valores.reserve(qsizetype(m_campos.size()));
        for (const db::Field &f : m_campos)
            r.valores << f.asString();
        if (m_c.linha == LinhaPorRegistro::Promocao)
            r.linhaDepois = QStringLiteral("ENVIEI PROMOCAO: ") + m_extra[0].asString()
                            + QStringLiteral(" | VALIDA ATE: ") + m_extra[1].asString();
        else if (m_c.linha == LinhaPorRegistro::Item)
            r.linhaDepois = m_pdv.nome + QStringLiteral(" - ENVIEI PRODUTO: ") + m_extra[0].asString() + QStringLiteral(" - ")
                            + m_extra[1].asString();
        m_pendentes.push_back(std::move(r));
        if (int(m_pendentes.size()) >= m_lote)
            envia();
    }

    // Puts rows first..first+n-1 of the pending block into the INSERT's
    // arrays (counting the values cut or rounded when `conta`).
    void preenche(size_t primeira, int n, bool conta)
    {
        m_ins.setArraySize(n);
        for (int i = 0; i < n; ++i) {
            const QStringList &v = m_pendentes[primeira + size_t(i)].valores;
            for (size_t c = 0; c < m_c.colunas.size(); ++c)
                if (m_ins.paramAt(m_params[c], i).setAsString(v[qsizetype(c)]) && conta)
                    m_perdas.conta(m_ins, m_params[c], [&] { return exemplo(v[qsizetype(m_exemplo)]); });
        }
    }

    void escreveLinhaDepois(const Pendente &r)
    {
        if (!r.linhaDepois.isNull())
            m_p.diario.eventoTopo(r.linhaDepois);
    }

    // Sends the pending block of a load that skips refused rows or writes a
    // line after each row (the others go through m_lotes and end with the
    // first error of any block; the unit of work is rolled back anyway). The
    // block runs under a savepoint: when the PDV refuses it, the block is
    // undone and sent again row by row, so the stock load leaves out just the
    // refused rows and the promotion loads write the lines of the rows stored
    // before the refused one.
    void envia()
    {
        if (m_pendentes.empty())
            return;
        db::Connection &pdv = m_p.registro.basePDV();
        const int n = int(m_pendentes.size());
        preenche(0, n, true);
        static const QString kLote = QStringLiteral("SINC_LOTE");
        static const QString kLinha = QStringLiteral("SINC_LINHA");
        pdv.savepoint(kLote);
        bool recusado = false;
        try {
            m_ins.execute(n);
        } catch (const db::Error &) {
            recusado = true;
        }
        if (!recusado) {
            pdv.releaseSavepoint(kLote);
            for (const Pendente &r : m_pendentes)
                escreveLinhaDepois(r);
            m_pendentes.clear();
            return;
        }
        pdv.rollbackToSavepoint(kLote);
        pdv.releaseSavepoint(kLote);
        for (size_t i = 0; i < m_pendentes.size(); ++i) {
            preenche(i, 1, false);
            if (m_c.toleraRecusa) {
                pdv.savepoint(kLinha);
                try {
                    m_ins.execute(1);
                } catch (const db::Error &e) {
                    pdv.rollbackToSavepoint(kLinha);
                    const qsizetype k = m_p.escrita.linhas.lastIndexOf(m_pendentes[i].origem);
                    if (k >= 0)
                        m_p.escrita.linhas.remove(k);   // left out of the PDV table
                    if (m_recusadas++ == 0) {
                        QString motivo = e.message();
                        motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
                        m_primeiraRecusada = descreveRecusa(m_pendentes[i].valores.value(qsizetype(m_exemplo)),
                                                            colunaRecusada(i))
                                             + QStringLiteral(": ") + motivo;
                    }
                }
                pdv.releaseSavepoint(kLinha);
            } else {
                // The refused row's error ends the load, naming the row.
                pdv.savepoint(kLinha);
                try {
                    m_ins.execute(1);
                } catch (const db::Error &) {
                    pdv.rollbackToSavepoint(kLinha);
                    pdv.releaseSavepoint(kLinha);
                    m_recusa = descreveRecusa(m_pendentes[i].valores.value(qsizetype(m_exemplo)), colunaRecusada(i));
                    throw;
                }
                pdv.releaseSavepoint(kLinha);
            }
            escreveLinhaDepois(m_pendentes[i]);
        }
        m_pendentes.clear();
    }

    Cargas &m_p;
    const ConfigCarga &m_c;
    const Pdv m_pdv;   // the PDV the load writes to, fixed at its start
    db::Query m_ins;
    cargas::Bombeador m_bombeia;
    cargas::Progresso m_progresso;
    int m_lote = 1;
    int m_total = 0;   // rows of the source
    bool m_direto = false;
    std::vector<db::Field> m_campos;   // source column of each PDV column
    std::vector<int> m_params;         // the INSERT's parameter of each PDV column
    std::vector<db::Field> m_extra;
    std::vector<db::Field> m_chave;    // the column whose empty value skips the row
    std::optional<cargas::Lotes> m_lotes;   // the direct path's blocks
    std::vector<Pendente> m_pendentes;
    size_t m_exemplo = 0;   // the column whose value names a row
    QString m_recusa;       // the row and column the PDV refused, once known
    int m_recusadas = 0;    // rows left out (loads that go on without them)
    QString m_primeiraRecusada;
    cargas::Perdas m_perdas;
};

void carga(Cargas &p, const ConfigCarga &c)
{
    cargas::nomeiaFalha(p, QLatin1String(c.tabela), [&] { Executor(p, c).executa(); });
}

} // namespace

namespace cargas {

void abreOrigem(Cargas &p, const QStringList &origem, const QString &tabela)
{
    p.osql.clear();
    p.osql << origem;
    // Read in a snapshot of its own, which ends with the rows: execsql's
    // commit does not wait for them, the load reads them as it writes.
    p.Query1.setOwnSnapshot(true);
    p.execsql(p.osql, ModoSql::Abrir);
    if (!p.Query1.active()) {
        QString motivo = p.execsqlErro;
        motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
        db::Error e(QStringLiteral("Os dados de origem de %1 não puderam ser abertos (%2); nada foi alterado no PDV.")
                        .arg(tabela, motivo));
        e.setBanco(p.retaguarda.server() + QLatin1Char(':') + p.retaguarda.database());   // the side that failed
        throw e;
    }
}

void unidadeDeTrabalho(Cargas &p, const std::function<void()> &corpo, const std::function<void()> &desfeita)
{
    // A row held on the PDV (a sale in progress) is waited for a while,
    // longer than the queue waits, but never without end.
    db::UnitOfWork unidade(p.registro.basePDV(), p.config().lockTimeoutCargaMs);
    try {
        corpo();
        unidade.commit();
    } catch (...) {
        try {
            if (!unidade.finished())
                unidade.rollback();
        } catch (const std::exception &) {
            // The connection may be the thing that failed; the first error is the one to report.
        }
        if (desfeita)
            desfeita();
        throw;
    }
}

void Perdas::relata(Cargas &p, const QString &tabela, const std::function<QString(int)> &nomeDoParametro) const
{
    for (const Coluna &c : m_colunas)
        p.diario.evento(avisoDeValoresPerdidos(p.registro.pdvDaOperacao().nome,
                                               {tabela, nomeDoParametro(c.indice), c.texto, c.tamanho, c.vezes,
                                                c.exemplo}));
}

void avisaDesfeita(Cargas &p, const QString &tabela)
{
    // Rows already reported as sent ("ENVIEI ...") were undone with the rest,
    // and the rows shown as handed to the PDV did not stay there.
    p.escrita = {};
    p.diario.evento(QStringLiteral(" - CARGA DESFEITA: A TABELA ") + tabela + QStringLiteral(" DO PDV ")
                + p.registro.pdvDaOperacao().nome + QStringLiteral(" FOI MANTIDA COMO ESTAVA."));
}

namespace {

// A load that stops before its last row ends the read of its source: its
// snapshot, left open, would hold back the back office's garbage collection
// until the next load.
void fechaOrigem(Cargas &p) noexcept
{
    try {
        p.Query1.close();
    } catch (const std::exception &) {
    }
}

} // namespace

namespace {

// A load that met a row held on the PDV (another program changing it, such
// as a sale in progress): the table is in use there, the PDV answers.
QString emUso(const QString &tabela, const Pdv &pdv, const QString &onde, const QString &msg)
{
    return QStringLiteral("ERRO NA CARGA DE %1 PARA O PDV %2: A TABELA %1 ESTÁ EM USO NO %3 (UM REGISTRO DELA ESTÁ "
                          "SENDO ALTERADO NO CAIXA). A CARGA FOI DESFEITA; TENTE DE NOVO QUANDO O CAIXA O LIBERAR. (%4)")
        .arg(tabela, pdv.nome, onde, msg);
}

} // namespace

void nomeiaFalha(Cargas &p, const QString &tabela, const std::function<void()> &carga)
{
    try {
        carga();
    } catch (const db::Error &e) {
        fechaOrigem(p);
        // The error names the database that raised it (the PDV's or the back
        // office's) besides the server's own message.
        const Pdv pdv = p.registro.pdvDaOperacao();
        QString onde;
        if (!e.banco().isEmpty() && e.banco() == p.registro.basePDV().database())
            onde = descreveBancoDoPdv(pdv.nome, e.banco());
        else if (!e.banco().isEmpty())
            onde = descreveRetaguarda(e.banco());
        else
            onde = descreveBancoDoPdv(pdv.nome, pdv.caminho());
        QString msg = e.message();
        msg.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QString texto = QStringLiteral("ERRO NA CARGA DE %1 PARA O PDV %2: %3: %4").arg(tabela, pdv.nome, onde, msg);
        if (e.isLockConflict())
            texto = emUso(tabela, pdv, onde, msg);
        p.diario.erro(QStringLiteral(" - ") + texto);
        throw db::Error(texto, e.gdsCode());
    } catch (...) {
        fechaOrigem(p);
        throw;
    }
}

} // namespace cargas

void Cargas::cargacompletaclientes() { carga(*this, kCargas[Clientes]); }
void Cargas::cargacompletaEstoque() { carga(*this, kCargas[Estoque]); }
void Cargas::cargacompletaFUNCIONARIOS() { carga(*this, kCargas[Funcionarios]); }
void Cargas::cargacompletaUSUARIOS() { carga(*this, kCargas[Usuarios]); }
void Cargas::cargacompletaCONDPGTO() { carga(*this, kCargas[CondPgto]); }
void Cargas::cargacompletaTabelaPrecos() { carga(*this, kCargas[TabelaPrecos]); }
void Cargas::cargacompletaPrecosProdutos() { carga(*this, kCargas[PrecosProdutos]); }
void Cargas::cargacompletaPROMOCAO() { carga(*this, kCargas[Promocao]); }
void Cargas::cargacompletaPROMOCAOITENS() { carga(*this, kCargas[PromocaoItens]); }
void Cargas::cargacompletacomposicao() { carga(*this, kCargas[Composicao]); }
void Cargas::cargacompletaIBPT() { carga(*this, kCargas[Ibpt]); }

} // namespace sinc

// INTERIM (the drift check reads the settings above through this until the
// load table carries them; see loads/interina.h).
namespace sinc::cargas::interina {

bool procedimento(Carga carga, Procedimento &saida)
{
    int id = -1;
    switch (carga) {
    case Carga::Clientes: id = Clientes; break;
    case Carga::Estoque: id = Estoque; break;
    case Carga::Funcionarios: id = Funcionarios; break;
    case Carga::Usuarios: id = Usuarios; break;
    case Carga::CondPgto: id = CondPgto; break;
    case Carga::TabelaPrecos: id = TabelaPrecos; break;
    case Carga::PrecosProdutos: id = PrecosProdutos; break;
    case Carga::Promocao: id = Promocao; break;
    case Carga::PromocaoItens: id = PromocaoItens; break;
    case Carga::Composicao: id = Composicao; break;
    case Carga::Ibpt: id = Ibpt; break;
    case Carga::Empresa:
    case Carga::Produtos:
        return false;
    }
    const ConfigCarga &c = kCargas[id];
    saida = {};
    saida.tabela = QLatin1String(c.tabela);
    saida.origem = {QLatin1String(c.origem)};
    for (const Coluna &col : c.colunas) {
        saida.colunasPdv << QLatin1String(col.pdv);
        saida.colunasOrigem << QLatin1String(col.origem);
    }
    saida.toleraRecusa = c.toleraRecusa;
    if (c.pulaSemValor)
        saida.pulaSemValor = QLatin1String(c.pulaSemValor);
    return true;
}

} // namespace sinc::cargas::interina
