// The ceiling of the transport the loads use: how fast any client can put
// the loads' rows into a PDV through Firebird 3's remote protocol with one
// prepared EXECUTE BLOCK of G rows per round trip, when it does nothing else.
// Every message is built before the clock starts (no reading of the back
// office, no conversion, no log); the clock covers only the executions and
// the commit. The rows are the ones bench/run.sh generates, as the loads
// send them:
//   clientes  INSERT INTO CAD_CLIENTES (the customer load's column map)
//   produtos  UPDATE OR INSERT INTO CAD_PRODUTOS ... MATCHING (COD_BARRAS)
//             (the product load's 47 parameters: company 1, not blocked)
// Text parameters are declared only as wide as the longest value needs
// (a power of two from 16, as the loads' array execution does), in the
// character set given (UTF8, or WIN1252: one byte a character). With G 0 the
// block holds as many rows as a statement text of 64 KB allows.
//
//   bench_transporte HOST:PDV.fdb [ROWS] [G] [clientes|produtos] [UTF8|WIN1252]
//
// Prints one line: rows, seconds, rows/s, rows per block. SYSDBA's password
// from ISC_PASSWORD.
#include <firebird/Interface.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Firebird;

namespace {

enum Tipo { Inteiro, Pequeno, Grande, Numerico, Texto };

struct Coluna {
    const char *nome;
    Tipo tipo;
    int medida;   // characters of a text column; scale of a numeric one
};

// CAD_CLIENTES of the PDV, in the order of the customer load's column map.
const std::vector<Coluna> kClientes = {
    {"BKP_CODIGO", Inteiro, 0}, {"CODIGO", Inteiro, 0}, {"NOME", Texto, 60}, {"ENDERECO", Texto, 100},
    {"COMPLEMENTO", Texto, 60}, {"ENDERECO_NUMERO", Texto, 10}, {"BAIRRO", Texto, 60}, {"MUNICIPIO", Texto, 60},
    {"NFE_CIDADE_COD", Inteiro, 0}, {"ESTADO", Texto, 2}, {"IE_RG", Texto, 20}, {"IE_RG_ORGAOEXP", Texto, 10},
    {"CNPJ_CPF", Texto, 18}, {"OBSERVACAO", Texto, 500}, {"TELEFONE", Texto, 20}, {"TELEFONE_2", Texto, 20},
    {"TELEFONE_3", Texto, 20}, {"TELEFONE_RESIDENCIAL", Texto, 20}, {"FAX", Texto, 20}, {"CELULAR", Texto, 20},
    {"CEP", Texto, 9}, {"PESSOA", Texto, 1}, {"FANTASIA", Texto, 60}, {"LIMITECRED", Numerico, 2},
    {"BLOQUEADO", Pequeno, 0}, {"SERASA", Pequeno, 0}, {"APELIDO", Texto, 30},
};

// CAD_PRODUTOS of the PDV, in the order of the product statement.
const std::vector<Coluna> kProdutos = {
    {"EMPRESA", Inteiro, 0}, {"COD_BARRAS", Grande, 0}, {"CODIGO_EAN", Texto, 14}, {"MERCADORIA", Texto, 120},
    {"APELIDO", Texto, 60}, {"MERCADORIA_2", Texto, 120}, {"MERCADORIA_3", Texto, 120}, {"TRIBUTACAO", Texto, 5},
    {"UM", Texto, 6}, {"UM2", Texto, 6}, {"UM3", Texto, 6}, {"MARCA", Inteiro, 0}, {"CATEGORIA", Inteiro, 0},
    {"CODIGO_CEST", Texto, 9}, {"SERVICO", Pequeno, 0}, {"BALANCA", Pequeno, 0}, {"PRECOCOMPRA", Numerico, 4},
    {"CUSTOEENCARGOS", Numerico, 4}, {"VALOR1", Numerico, 2}, {"PRECO_DESCONTO", Numerico, 2},
    {"QTD", Numerico, 4}, {"QTD2", Numerico, 4}, {"QTD3", Numerico, 4}, {"QTDX", Numerico, 4},
    {"QTDX2", Numerico, 4}, {"QTDX3", Numerico, 4}, {"PERTENCE_X", Inteiro, 0}, {"CST", Texto, 3},
    {"CSOSN", Texto, 4}, {"CSTPIS", Texto, 2}, {"CSTCOFINS", Texto, 2}, {"CSTIPI", Texto, 2},
    {"ALIQICMS", Numerico, 2}, {"ALIQIPI", Numerico, 2}, {"ALIQPIS", Numerico, 4}, {"ALIQCOFINS", Numerico, 4},
    {"RED_BC_ICMS", Numerico, 2}, {"RED_BC_IPI", Numerico, 2}, {"RED_BC_PIS", Numerico, 2},
    {"RED_BC_COFINS", Numerico, 2}, {"CFOP_ENT_DE", Texto, 5}, {"CFOP_ENT_FE", Texto, 5},
    {"CFOP_SAI_DE", Texto, 5}, {"CFOP_SAI_FE", Texto, 5}, {"BLOQUEADO", Pequeno, 0}, {"NCM", Texto, 10},
    {"PRODUTO_COMPOSTO", Texto, 1},
};

// One row's values (UTF-8 text; numbers already scaled; nulo: NULL).
struct Linha {
    std::vector<std::string> texto;
    std::vector<long long> numero;
    std::vector<char> nulo;
    explicit Linha(size_t n) : texto(n), numero(n), nulo(n) {}
};

std::string s(long long v) { return std::to_string(v); }

// Row i of the back office of bench/run.sh, as the customer load sends it.
Linha cliente(long long i)
{
    Linha l(kClientes.size());
    auto t = [&](int k, std::string v) { l.texto[k] = std::move(v); };
    auto n = [&](int k, long long v) { l.numero[k] = v; };
    n(0, i); n(1, i);
    t(2, "CLIENTE NÚMERO " + s(i)); t(3, "RUA DAS FLORES " + s(i % 997)); t(4, "APTO " + s(i % 50));
    t(5, s(i % 9999)); t(6, "CENTRO"); t(7, "SÃO PAULO"); n(8, 3550308); t(9, "SP");
    t(10, "1234567" + s(i % 100)); t(11, "SSP"); t(12, "123.456.789-" + s(i % 100));
    t(13, "CLIENTE GERADO PARA MEDIÇÃO"); t(14, "(11) 3333-" + s(i % 10000));
    for (int k : {15, 16, 17, 18})
        l.nulo[k] = 1;
    t(19, "(11) 99999-" + s(i % 10000)); t(20, "01310-100"); t(21, "F"); t(22, "FANTASIA " + s(i));
    n(23, (i % 5000) * 100 + 50); n(24, 0); n(25, 0); t(26, "APELIDO " + s(i % 1000));
    return l;
}

// Row i of the back office of bench/run.sh, as the product load sends it
// (a NULL text is sent as empty text, numbers scaled to the PDV column).
Linha produto(long long i)
{
    Linha l(kProdutos.size());
    auto t = [&](int k, std::string v) { l.texto[k] = std::move(v); };
    auto n = [&](int k, long long v) { l.numero[k] = v; };
    const long long m = i % 1000;
    n(0, 1); n(1, 7890000000000LL + i); t(2, "789" + s(i)); t(3, "PRODUTO DE MEDIÇÃO " + s(i));
    t(4, "PROD " + s(i)); t(5, "DESCRIÇÃO 2 " + s(i)); t(6, ""); t(7, "T18"); t(8, "UN"); t(9, "CX"); t(10, "");
    n(11, i % 50); n(12, i % 20); t(13, "0100100"); n(14, 0); n(15, 0);
    n(16, m * 1000 + 1234);          // MOD(I, 1000) / 10.0 + 0.1234, 4 places
    n(17, m * 1000 + 5000);          // MOD(I, 1000) / 10.0 + 0.5
    n(18, m * 20 + 199);             // MOD(I, 1000) / 5.0 + 1.99, 2 places
    n(19, 0); n(20, (i % 300) * 10000 + 5000); n(21, 10000); n(22, 120000); n(23, 0); n(24, 0); n(25, 0);
    n(26, 0); t(27, "060"); t(28, "500"); t(29, "01"); t(30, "01"); t(31, "50"); n(32, 1800); n(33, 0);
    n(34, 16500); n(35, 76000); n(36, 0); n(37, 0); n(38, 0); n(39, 0); t(40, "1102"); t(41, "2102");
    t(42, "5102"); t(43, "6102"); n(44, 0); t(45, "09012100"); t(46, "N");
    return l;
}

// UTF-8 to Windows-1252 for the characters these rows hold (Latin-1 range).
std::string win1252(const std::string &u)
{
    std::string r;
    for (size_t i = 0; i < u.size(); ++i) {
        const unsigned char c = (unsigned char) u[i];
        if (c < 0x80)
            r += char(c);
        else if ((c & 0xE0) == 0xC0 && i + 1 < u.size())
            r += char(((c & 0x1F) << 6) | ((unsigned char) u[++i] & 0x3F));
    }
    return r;
}

std::string declaracao(const Coluna &c, int largura, bool umByte)
{
    switch (c.tipo) {
    case Inteiro: return "INTEGER";
    case Pequeno: return "SMALLINT";
    case Grande: return "BIGINT";
    case Numerico: return "NUMERIC(18," + s(c.medida) + ")";
    case Texto:
        return "VARCHAR(" + s(largura) + ") CHARACTER SET " + (umByte ? "WIN1252" : "UTF8");
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: bench_transporte HOST:PDV.fdb [LINHAS] [G] [clientes|produtos] [UTF8|WIN1252]\n");
        return 2;
    }
    const std::string banco = argv[1];
    const long long pedidas = argc > 2 ? std::atoll(argv[2]) : 100000;
    int g = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const bool produtos = argc > 4 && std::strcmp(argv[4], "produtos") == 0;
    const bool umByte = argc > 5 && std::strcmp(argv[5], "WIN1252") == 0;
    const std::vector<Coluna> &cols = produtos ? kProdutos : kClientes;
    const int kN = int(cols.size());
    const char *senha = std::getenv("ISC_PASSWORD");

    std::vector<Linha> linhas;
    linhas.reserve(size_t(pedidas));
    for (long long i = 1; i <= pedidas; ++i)
        linhas.push_back(produtos ? produto(i) : cliente(i));
    if (umByte)
        for (Linha &l : linhas)
            for (std::string &t : l.texto)
                t = win1252(t);
    // Declared width of each text parameter: the longest value, rounded up
    // to a power of two from 16, or the column's own when that is smaller.
    std::vector<int> largura(size_t(kN), 0);
    for (int k = 0; k < kN; ++k) {
        if (cols[k].tipo != Texto)
            continue;
        size_t maior = 0;
        for (const Linha &l : linhas)
            maior = std::max(maior, l.texto[k].size());
        int w = 16;
        while (size_t(w) < maior)
            w *= 2;
        largura[k] = std::min(w, cols[k].medida);
    }

    auto texto = [&](int rows) {
        std::string sql = "EXECUTE BLOCK (";
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < kN; ++k)
                sql += std::string(r || k ? ", " : "") + "P" + s(r) + "_" + s(k) + " "
                       + declaracao(cols[k], largura[k], umByte) + " = ?";
        sql += ")\nAS\nBEGIN\n";
        for (int r = 0; r < rows; ++r) {
            sql += produtos ? "UPDATE OR INSERT INTO CAD_PRODUTOS (" : "INSERT INTO CAD_CLIENTES (";
            for (int k = 0; k < kN; ++k)
                sql += std::string(k ? ", " : "") + cols[k].nome;
            sql += ") VALUES (";
            for (int k = 0; k < kN; ++k)
                sql += std::string(k ? ", " : "") + ":P" + s(r) + "_" + s(k);
            sql += produtos ? ") MATCHING (COD_BARRAS);\n" : ");\n";
        }
        sql += "END";
        return sql;
    };
    if (g == 0)
        while (g < 255 && texto(g + 1).size() <= 65535)
            ++g;
    const long long blocos = pedidas / g;

    IMaster *master = fb_get_master_interface();
    ThrowStatusWrapper st(master->getStatus());
    try {
        IXpbBuilder *dpb = master->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&st, isc_dpb_password, senha ? senha : "qlwtrbzno");
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        IAttachment *att = master->getDispatcher()->attachDatabase(&st, banco.c_str(), dpb->getBufferLength(&st),
                                                                   dpb->getBuffer(&st));
        dpb->dispose();
        // The transaction of the loads' unit of work (the layer's options).
        IXpbBuilder *tpb = master->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
        tpb->insertTag(&st, isc_tpb_write);
        tpb->insertTag(&st, isc_tpb_read_committed);
        tpb->insertTag(&st, isc_tpb_rec_version);
        tpb->insertTag(&st, isc_tpb_wait);
        ITransaction *tra = att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
        tpb->dispose();

        const std::string sql = texto(g);
        IStatement *stmt = att->prepare(&st, tra, 0, sql.c_str(), SQL_DIALECT_V6, 0);
        IMessageMetadata *in0 = stmt->getInputMetadata(&st);
        IMetadataBuilder *mb = in0->getBuilder(&st);
        for (unsigned i = 0; i < in0->getCount(&st); ++i) {
            mb->setType(&st, i, (in0->getType(&st, i) & ~1u) | 1u);   // nullable, as any client sends them
            const int k = int(i) % kN;
            if (umByte && cols[k].tipo == Texto) {   // the message carries the text in one byte a character
                mb->setCharSet(&st, i, 53);          // WIN1252
                mb->setLength(&st, i, unsigned(largura[k]));
            }
        }
        IMessageMetadata *in = mb->getMetadata(&st);
        mb->release();
        in0->release();

        // Every message, built before the clock starts.
        const unsigned tamanho = in->getMessageLength(&st);
        std::vector<unsigned char> mensagens(size_t(tamanho) * size_t(blocos));
        for (long long b = 0; b < blocos; ++b) {
            unsigned char *m = &mensagens[size_t(b) * tamanho];
            for (int r = 0; r < g; ++r) {
                const Linha &l = linhas[size_t(b * g + r)];
                for (int k = 0; k < kN; ++k) {
                    const unsigned i = unsigned(r * kN + k);
                    unsigned char *v = m + in->getOffset(&st, i);
                    const short nulo = l.nulo[k] ? -1 : 0;
                    std::memcpy(m + in->getNullOffset(&st, i), &nulo, sizeof nulo);
                    if (l.nulo[k])
                        continue;
                    switch (cols[k].tipo) {
                    case Inteiro: { const int x = int(l.numero[k]); std::memcpy(v, &x, sizeof x); break; }
                    case Pequeno: { const short x = short(l.numero[k]); std::memcpy(v, &x, sizeof x); break; }
                    case Grande: case Numerico: std::memcpy(v, &l.numero[k], sizeof(long long)); break;
                    case Texto: {
                        const unsigned short n = (unsigned short) l.texto[k].size();
                        std::memcpy(v, &n, sizeof n);
                        std::memcpy(v + 2, l.texto[k].data(), n);
                        break;
                    }
                    }
                }
            }
        }

        const auto t0 = std::chrono::steady_clock::now();
        for (long long b = 0; b < blocos; ++b)
            stmt->execute(&st, tra, in, &mensagens[size_t(b) * tamanho], nullptr, nullptr);
        tra->commit(&st);
        const double seg = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long long feitas = blocos * g;
        std::printf("%lld %.3f %.0f %d\n", feitas, seg, double(feitas) / seg, g);
        stmt->free(&st);
        in->release();
        att->detach(&st);
    } catch (const FbException &e) {
        char buf[1024];
        master->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
        std::fprintf(stderr, "bench_transporte: %s\n", buf);
        return 1;
    }
    return 0;
}
