-- Database of one PDV (point of sale) used by the tests and by the demo store (demo/cria.sh).
-- The test rig creates the database with the character set a test asks for
-- (WIN1252 or UTF8) and runs this script into it. No data.
-- Compared with the back office: keys where the PDV enforces them, a few
-- shorter text columns, and PDV-only columns with defaults.

-- Company records, written by the change queue (same columns as the back office).
CREATE TABLE EMPRESA (
    CODIGO         INTEGER NOT NULL PRIMARY KEY,
    RAZAO_SOCIAL   VARCHAR(100),
    FANTASIA       VARCHAR(60),
    CNPJ           VARCHAR(18),
    IE             VARCHAR(20),
    ENDERECO       VARCHAR(100),
    MUNICIPIO      VARCHAR(60),
    UF             CHAR(2),
    CAPITAL_SOCIAL NUMERIC(15,2),
    DATA_ABERTURA  DATE,
    ULT_ALTERACAO  TIMESTAMP
);

CREATE TABLE EMPRESA_2 (
    CODIGO          INTEGER NOT NULL PRIMARY KEY,
    MENSAGEM_CUPOM  VARCHAR(200),
    REGIME          SMALLINT,
    ALIQ_SIMPLES    NUMERIC(15,4),
    VALOR_MINIMO    NUMERIC(15,2),
    VALIDADE_CERT   DATE,
    HORA_FECHAMENTO TIME
);

-- NOME is shorter than in the back office: longer names arrive cut.
CREATE TABLE CAD_CLIENTES (
    BKP_CODIGO           INTEGER,
    CODIGO               INTEGER NOT NULL PRIMARY KEY,
    NOME                 VARCHAR(60),
    ENDERECO             VARCHAR(100),
    COMPLEMENTO          VARCHAR(60),
    ENDERECO_NUMERO      VARCHAR(10),
    BAIRRO               VARCHAR(60),
    MUNICIPIO            VARCHAR(60),
    NFE_CIDADE_COD       INTEGER,
    ESTADO               CHAR(2),
    IE_RG                VARCHAR(20),
    IE_RG_ORGAOEXP       VARCHAR(10),
    CNPJ_CPF             VARCHAR(18),
    OBSERVACAO           VARCHAR(500),
    TELEFONE             VARCHAR(20),
    TELEFONE_2           VARCHAR(20),
    TELEFONE_3           VARCHAR(20),
    TELEFONE_RESIDENCIAL VARCHAR(20),
    FAX                  VARCHAR(20),
    CELULAR              VARCHAR(20),
    CEP                  VARCHAR(9),
    PESSOA               CHAR(1),
    FANTASIA             VARCHAR(60),
    LIMITECRED           NUMERIC(15,2),
    BLOQUEADO            SMALLINT,
    SERASA               SMALLINT,
    APELIDO              VARCHAR(30),
    SALDO_DEVEDOR        NUMERIC(15,2) DEFAULT 0
);

-- One row per barcode; the product load updates or inserts by barcode.
CREATE TABLE CAD_PRODUTOS (
    COD_BARRAS       BIGINT NOT NULL PRIMARY KEY,
    CODIGO           INTEGER,
    EMPRESA          INTEGER,
    CODIGO_EAN       VARCHAR(14),
    MERCADORIA       VARCHAR(120),
    APELIDO          VARCHAR(60),
    MERCADORIA_2     VARCHAR(120),
    MERCADORIA_3     VARCHAR(120),
    TRIBUTACAO       VARCHAR(5),
    UM               VARCHAR(6),
    UM2              VARCHAR(6),
    UM3              VARCHAR(6),
    MARCA            INTEGER,
    CATEGORIA        INTEGER,
    CODIGO_CEST      VARCHAR(9),
    SERVICO          SMALLINT,
    BALANCA          SMALLINT,
    PRECOCOMPRA      NUMERIC(15,4),
    CUSTOEENCARGOS   NUMERIC(15,4),
    VALOR1           NUMERIC(15,2),
    PRECO_DESCONTO   NUMERIC(15,2),
    QTD              NUMERIC(15,4),
    QTD2             NUMERIC(15,4),
    QTD3             NUMERIC(15,4),
    QTDX             NUMERIC(15,4),
    QTDX2            NUMERIC(15,4),
    QTDX3            NUMERIC(15,4),
    PERTENCE_X       INTEGER,
    CST              VARCHAR(3),
    CSOSN            VARCHAR(4),
    CSTPIS           VARCHAR(2),
    CSTCOFINS        VARCHAR(2),
    CSTIPI           VARCHAR(2),
    ALIQICMS         NUMERIC(15,2),
    ALIQIPI          NUMERIC(15,2),
    ALIQPIS          NUMERIC(15,4),
    ALIQCOFINS       NUMERIC(15,4),
    RED_BC_ICMS      NUMERIC(15,2),
    RED_BC_IPI       NUMERIC(15,2),
    RED_BC_PIS       NUMERIC(15,2),
    RED_BC_COFINS    NUMERIC(15,2),
    CFOP_ENT_DE      VARCHAR(5),
    CFOP_ENT_FE      VARCHAR(5),
    CFOP_SAI_DE      VARCHAR(5),
    CFOP_SAI_FE      VARCHAR(5),
    BLOQUEADO        SMALLINT,
    NCM              VARCHAR(10),
    PRODUTO_COMPOSTO VARCHAR(1),
    ESTOQUE_LOCAL    NUMERIC(15,4) DEFAULT 0,
    ULT_VENDA        DATE
);

CREATE TABLE CAD_PRODUTOS_ESTOQUE (
    EMPRESA      INTEGER NOT NULL,
    DEPARTAMENTO INTEGER NOT NULL,
    COD_BARRAS   BIGINT NOT NULL,
    QTD          NUMERIC(15,4),
    QTDX         NUMERIC(15,4),
    PRIMARY KEY (EMPRESA, DEPARTAMENTO, COD_BARRAS)
);

CREATE TABLE CAD_FUNCIONARIOS (
    CODIGO   INTEGER NOT NULL PRIMARY KEY,
    NOME     VARCHAR(60),
    ENDERECO VARCHAR(100),
    BAIRRO   VARCHAR(60),
    CIDADE   VARCHAR(60),
    CEP      VARCHAR(9),
    UF       CHAR(2),
    COMISSAO NUMERIC(15,2) DEFAULT 0,
    ATIVO    SMALLINT DEFAULT 1
);

CREATE TABLE CAD_USUARIOS (
    ID          INTEGER NOT NULL PRIMARY KEY,
    NOME        VARCHAR(60),
    SENHA       VARCHAR(60),
    NIVEL       SMALLINT,
    ID_VENDEDOR INTEGER,
    USUARIO_CX  VARCHAR(20),
    SENHA_CX    VARCHAR(60),
    SOMENTE_PDV SMALLINT,
    ULT_ACESSO  TIMESTAMP
);

CREATE TABLE CAD_CONDPGTO (
    CODIGO              INTEGER NOT NULL PRIMARY KEY,
    DESCRICAO           VARCHAR(60),
    PARCELAS            SMALLINT,
    VALE                CHAR(1),
    PROMOCAO            CHAR(1),
    PERCACRESCIMO       NUMERIC(15,4),
    PERCDESCONTO        NUMERIC(15,4),
    RESPEITA_LIMITECRED CHAR(1),
    CONDICIONAL         CHAR(1),
    DESCONTOAPARTIR     NUMERIC(15,2),
    DINHEIRO            SMALLINT,
    CHEQUE              SMALLINT,
    CHEQUEPRE           SMALLINT,
    CARTCRED            SMALLINT,
    CARTDEB             SMALLINT,
    CREDIARIO           SMALLINT,
    CREDITO             SMALLINT,
    ATIVA               SMALLINT DEFAULT 1
);

CREATE TABLE CAD_TABELA_PRECOS (
    CODIGO    INTEGER NOT NULL PRIMARY KEY,
    DESCRICAO VARCHAR(60)
);

CREATE TABLE CAD_PRECOS_PRODUTOS (
    CODIGO      INTEGER NOT NULL PRIMARY KEY,
    PRODUTO     INTEGER,
    TABELA      INTEGER,
    QTD         NUMERIC(15,4),
    PRECO       NUMERIC(15,2),
    PRECO_PRAZO NUMERIC(15,2)
);

CREATE TABLE CAD_PROMOCAO (
    CODIGO      INTEGER NOT NULL PRIMARY KEY,
    NOME        VARCHAR(60),
    DATAINICIAL DATE,
    DATAFINAL   DATE
);

CREATE TABLE CAD_PROMOCAO_ITENS (
    CODIGO       INTEGER NOT NULL PRIMARY KEY,
    COD_PROMOCAO INTEGER,
    ITEM         INTEGER,
    DESC_ITEM    VARCHAR(120),
    PRECO        NUMERIC(15,2),
    PRECONORMAL  NUMERIC(15,2)
);

CREATE TABLE CAD_PRODUTOS_COMPOSICAO (
    CODIGO        INTEGER NOT NULL PRIMARY KEY,
    ID_PRODUTO    INTEGER,
    COD_BARRAS    BIGINT,
    QTD           NUMERIC(15,4),
    UM            VARCHAR(6),
    VALOR_UNIT    NUMERIC(15,4),
    TOTAL         NUMERIC(15,2),
    ATALHO        VARCHAR(10),
    PERMITE_VENDA CHAR(1)
);

CREATE TABLE CAD_IBPT (
    CODIGO             VARCHAR(10) NOT NULL,
    EX                 VARCHAR(3) NOT NULL,
    TIPO               SMALLINT NOT NULL,
    DESCRICAO          VARCHAR(400),
    TABELA             VARCHAR(10),
    DATAINI            DATE,
    DATAFIM            DATE,
    CHAVE              VARCHAR(10),
    NACIONAL_FEDERAL   NUMERIC(15,2),
    IMPORTADOS_FEDERAL NUMERIC(15,2),
    ESTADUAL           NUMERIC(15,2),
    MUNICIPAL          NUMERIC(15,2),
    VERSAO             VARCHAR(10),
    PRIMARY KEY (CODIGO, EX, TIPO)
);
