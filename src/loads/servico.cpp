#include "loads/cargas.h"

namespace sinc {

Cargas::Cargas(Operador &op, const Config &config, Diario &diario_, db::Connection &retaguarda_,
               Registro &registro_, Fila &fila_)
    : diario(diario_), retaguarda(retaguarda_), registro(registro_), fila(fila_), Query1(retaguarda_),
      m_op(op), m_config(config)
{
}

void Cargas::iniciaEscrita(const QStringList &colunasPdv, const QStringList &colunasOrigem)
{
    escrita = {};
    escrita.sqlTBLOut = registro.tabelaPDV().sqlText();
    escrita.sqlOrigem = Query1.sqlText();
    escrita.colunas = colunasPdv;
    for (const QString &c : colunasOrigem)
        escrita.origem << Query1.fieldIndex(c);
}

void Cargas::executa(Carga carga)
{
    struct Avisa {
        Cargas &c;
        ~Avisa()
        {
            if (c.aoTerminarCarga)
                c.aoTerminarCarga();
        }
    } avisa{*this};
    switch (carga) {
    case Carga::Empresa: CARGACOMPLETAEMPRESA(); return;
    case Carga::Clientes: cargacompletaclientes(); return;
    case Carga::Produtos: cargacompletaPRODUTOS(); return;
    case Carga::Estoque: cargacompletaEstoque(); return;
    case Carga::Funcionarios: cargacompletaFUNCIONARIOS(); return;
    case Carga::CondPgto: cargacompletaCONDPGTO(); return;
    case Carga::Usuarios: cargacompletaUSUARIOS(); return;
    case Carga::TabelaPrecos: cargacompletaTabelaPrecos(); return;
    case Carga::PrecosProdutos: cargacompletaPrecosProdutos(); return;
    case Carga::Promocao: cargacompletaPROMOCAO(); return;
    case Carga::PromocaoItens: cargacompletaPROMOCAOITENS(); return;
    case Carga::Composicao: cargacompletacomposicao(); return;
    case Carga::Ibpt: cargacompletaIBPT(); return;
    }
}

void Cargas::executa(const ComandoDeCarga &comando)
{
    for (Carga c : comando.cargas)
        executa(c);
    if (comando.commitNoFim)
        registro.basePDV().commit();
}

} // namespace sinc
