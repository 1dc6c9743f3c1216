#include "conferencia/linhas.h"

namespace sinc {
namespace conferencia {

namespace {

Definicao definicao(const Carga &c)
{
    Definicao d;
    d.carga = &c;
    d.comando = QString::fromUtf8(c.comando);
    d.tabela = QString::fromLatin1(c.tabela);
    d.chave = c.colunasDaChave();
    d.colunas = c.colunasDoPdv();
    d.toleraRecusa = c.toleraRecusa;
    // A load that writes through an update or insert matched on the key
    // writes each later row of a key over the one before.
    d.ultimaVence = c.gravacao && QString::fromLatin1(c.gravacao).contains(QLatin1String("MATCHING"), Qt::CaseInsensitive);
    return d;
}

} // namespace

std::vector<Definicao> definicoesDoComando(const QString &comando)
{
    std::vector<Definicao> r;
    if (const ComandoDeCarga *c = comandoDeCarga(comando))
        for (const Carga *carga : c->cargas)
            if (carga->copiaLinhas())
                r.push_back(definicao(*carga));
    return r;
}

std::vector<Definicao> todasAsDefinicoes()
{
    std::vector<Definicao> r;
    for (const Carga &c : tabelaDeCargas())
        if (c.copiaLinhas())
            r.push_back(definicao(c));
    return r;
}

} // namespace conferencia
} // namespace sinc
