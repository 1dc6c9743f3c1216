// The ceiling of the transport the loads use: how fast any client can put
// the customer rows into a PDV through Firebird 3's remote protocol with one
// prepared EXECUTE BLOCK of G rows per round trip, when it does nothing else.
// Every message is built before the clock starts (no reading of the back
// office, no conversion, no log); the clock covers only the executions and
// the commit. The rows are the ones bench/run.sh generates.
//
//   bench_transporte PDV.fdb [ROWS] [G]      (path on 127.0.0.1, empty CAD_CLIENTES)
//
// Prints one line: rows, seconds, rows/s. SYSDBA's password from ISC_PASSWORD.
#include <firebird/Interface.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Firebird;

namespace {

enum Tipo { Inteiro, Pequeno, Numerico, Texto };

struct Coluna {
    const char *nome;
    Tipo tipo;
    int caracteres;   // text columns
};

// CAD_CLIENTES of the PDV, in the order of the customer load's column map.
const Coluna kColunas[] = {
    {"BKP_CODIGO", Inteiro, 0}, {"CODIGO", Inteiro, 0}, {"NOME", Texto, 60}, {"ENDERECO", Texto, 100},
    {"COMPLEMENTO", Texto, 60}, {"ENDERECO_NUMERO", Texto, 10}, {"BAIRRO", Texto, 60}, {"MUNICIPIO", Texto, 60},
    {"NFE_CIDADE_COD", Inteiro, 0}, {"ESTADO", Texto, 2}, {"IE_RG", Texto, 20}, {"IE_RG_ORGAOEXP", Texto, 10},
    {"CNPJ_CPF", Texto, 18}, {"OBSERVACAO", Texto, 500}, {"TELEFONE", Texto, 20}, {"TELEFONE_2", Texto, 20},
    {"TELEFONE_3", Texto, 20}, {"TELEFONE_RESIDENCIAL", Texto, 20}, {"FAX", Texto, 20}, {"CELULAR", Texto, 20},
    {"CEP", Texto, 9}, {"PESSOA", Texto, 1}, {"FANTASIA", Texto, 60}, {"LIMITECRED", Numerico, 0},
    {"BLOQUEADO", Pequeno, 0}, {"SERASA", Pequeno, 0}, {"APELIDO", Texto, 30},
};
constexpr int kN = int(sizeof(kColunas) / sizeof(kColunas[0]));

// Row i's values as the back office of bench/run.sh holds them (UTF-8 text,
// numbers scaled; nullptr text is NULL).
struct Linha {
    std::string texto[kN];
    bool nulo[kN] = {};
    long long numero[kN] = {};
};

Linha linha(long long i)
{
    Linha l;
    auto t = [&](int k, std::string v) { l.texto[k] = std::move(v); };
    auto n = [&](int k, long long v) { l.numero[k] = v; };
    auto s = [](long long v) { return std::to_string(v); };
    n(0, i); n(1, i);
    t(2, "CLIENTE NÚMERO " + s(i)); t(3, "RUA DAS FLORES " + s(i % 997)); t(4, "APTO " + s(i % 50));
    t(5, s(i % 9999)); t(6, "CENTRO"); t(7, "SÃO PAULO"); n(8, 3550308); t(9, "SP");
    t(10, "1234567" + s(i % 100)); t(11, "SSP"); t(12, "123.456.789-" + s(i % 100));
    t(13, "CLIENTE GERADO PARA MEDIÇÃO"); t(14, "(11) 3333-" + s(i % 10000));
    for (int k : {15, 16, 17, 18})
        l.nulo[k] = true;
    t(19, "(11) 99999-" + s(i % 10000)); t(20, "01310-100"); t(21, "F"); t(22, "FANTASIA " + s(i));
    n(23, (i % 5000) * 100 + 50); n(24, 0); n(25, 0); t(26, "APELIDO " + s(i % 1000));
    return l;
}

std::string declaracao(const Coluna &c)
{
    switch (c.tipo) {
    case Inteiro: return "INTEGER";
    case Pequeno: return "SMALLINT";
    case Numerico: return "NUMERIC(15,2)";
    case Texto: return "VARCHAR(" + std::to_string(c.caracteres) + ") CHARACTER SET UTF8";
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: bench_transporte PDV.fdb [LINHAS] [G]\n");
        return 2;
    }
    const std::string banco = std::string("127.0.0.1:") + argv[1];
    const int g = argc > 3 ? std::max(1, std::atoi(argv[3])) : 16;
    const long long pedidas = argc > 2 ? std::atoll(argv[2]) : 100000;
    const long long blocos = pedidas / g;
    const char *senha = std::getenv("ISC_PASSWORD");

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
        ITransaction *tra = att->startTransaction(&st, 0, nullptr);

        std::string sql = "EXECUTE BLOCK (";
        for (int r = 0; r < g; ++r)
            for (int k = 0; k < kN; ++k)
                sql += std::string(r || k ? ", " : "") + "P" + std::to_string(r) + "_" + std::to_string(k) + " "
                       + declaracao(kColunas[k]) + " = ?";
        sql += ")\nAS\nBEGIN\n";
        for (int r = 0; r < g; ++r) {
            sql += "INSERT INTO CAD_CLIENTES (";
            for (int k = 0; k < kN; ++k)
                sql += std::string(k ? ", " : "") + kColunas[k].nome;
            sql += ") VALUES (";
            for (int k = 0; k < kN; ++k)
                sql += std::string(k ? ", " : "") + ":P" + std::to_string(r) + "_" + std::to_string(k);
            sql += ");\n";
        }
        sql += "END";
        IStatement *stmt = att->prepare(&st, tra, 0, sql.c_str(), SQL_DIALECT_V6, 0);
        IMessageMetadata *in0 = stmt->getInputMetadata(&st);
        IMetadataBuilder *mb = in0->getBuilder(&st);
        for (unsigned i = 0; i < in0->getCount(&st); ++i)
            mb->setType(&st, i, (in0->getType(&st, i) & ~1u) | 1u);   // nullable, as any client sends them
        IMessageMetadata *in = mb->getMetadata(&st);
        mb->release();
        in0->release();

        // Every message, built before the clock starts.
        const unsigned tamanho = in->getMessageLength(&st);
        std::vector<unsigned char> mensagens(size_t(tamanho) * size_t(blocos));
        for (long long b = 0; b < blocos; ++b) {
            unsigned char *m = &mensagens[size_t(b) * tamanho];
            for (int r = 0; r < g; ++r) {
                const Linha l = linha(b * g + r + 1);
                for (int k = 0; k < kN; ++k) {
                    const unsigned i = unsigned(r * kN + k);
                    unsigned char *v = m + in->getOffset(&st, i);
                    const short nulo = l.nulo[k] ? -1 : 0;
                    std::memcpy(m + in->getNullOffset(&st, i), &nulo, sizeof nulo);
                    if (l.nulo[k])
                        continue;
                    switch (kColunas[k].tipo) {
                    case Inteiro: { const int x = int(l.numero[k]); std::memcpy(v, &x, sizeof x); break; }
                    case Pequeno: { const short x = short(l.numero[k]); std::memcpy(v, &x, sizeof x); break; }
                    case Numerico: std::memcpy(v, &l.numero[k], sizeof(long long)); break;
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
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long long linhas = blocos * g;
        std::printf("%lld %.3f %.0f\n", linhas, s, double(linhas) / s);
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
