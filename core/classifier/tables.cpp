// Keyword, stop-word and question-starter tables of the prompt classifier: static data,
// searched in place.
#include "core/classifier/tables.h"

#include <algorithm>
#include <array>

#include "core/classifier/text.h"

namespace classify_model {
namespace {

// Stop words of the word-pass languages, each list sorted by bytes for binary search.
constexpr std::array<std::string_view, 98> kStop_en = {
    "a", "about", "add", "after", "all", "also", "an", "and", "are", "as", "at", "be",
    "before", "best", "between", "by", "can", "could", "create", "do", "does", "explain",
    "find", "for", "from", "get", "give", "good", "have", "help", "here", "how", "i", "ideas",
    "if", "in", "into", "is", "it", "its", "just", "key", "list", "make", "me", "my", "need",
    "new", "next", "not", "of", "on", "one", "only", "or", "our", "out", "over", "please",
    "points", "set", "short", "should", "so", "some", "tell", "than", "that", "the", "their",
    "then", "there", "these", "this", "those", "three", "to", "top", "two", "up", "use",
    "using", "want", "was", "we", "were", "what", "when", "where", "which", "who", "why",
    "will", "with", "would", "write", "you", "your",
};
constexpr auto kStop_enPacked = pack_words<kStop_en>();
constexpr std::array<std::string_view, 89> kStop_de = {
    "alle", "als", "am", "an", "auch", "auf", "aus", "bei", "beim", "bitte", "dann", "das",
    "dass", "dem", "den", "der", "dich", "die", "diese", "diesen", "dieser", "dieses", "dir",
    "doch", "dort", "du", "durch", "eigentlich", "ein", "eine", "einem", "einen", "einer",
    "es", "euch", "für", "gegen", "gibt", "habe", "hat", "hier", "ich", "ihr", "im", "ist",
    "kann", "kannst", "kommt", "mehr", "mein", "meine", "mich", "mir", "mit", "nach", "nicht",
    "noch", "nur", "oder", "ohne", "schon", "sehr", "sich", "sie", "sind", "soll", "um", "und",
    "uns", "unter", "viel", "von", "vor", "wann", "warum", "was", "welche", "wenn", "wer",
    "werden", "wie", "wir", "wird", "wo", "zu", "zum", "zur", "zwischen", "über",
};
constexpr auto kStop_dePacked = pack_words<kStop_de>();
constexpr std::array<std::string_view, 74> kStop_fr = {
    "après", "au", "aussi", "aux", "avant", "avec", "avoir", "bonjour", "ce", "ces", "cet",
    "cette", "chez", "comment", "d'", "dans", "des", "dit", "du", "elle", "en", "entre", "est",
    "et", "faire", "fait", "il", "je", "l'", "la", "le", "les", "leur", "m'expliquer", "ma",
    "mais", "merci", "mes", "mon", "ne", "notre", "nous", "ou", "où", "pas", "peut", "peux",
    "plus", "pour", "pourquoi", "puis", "que", "quel", "quelle", "qui", "quoi", "sa", "sans",
    "se", "ses", "son", "sont", "sur", "ta", "tes", "ton", "très", "tu", "un", "une", "votre",
    "vous", "y", "être",
};
constexpr auto kStop_frPacked = pack_words<kStop_fr>();
constexpr std::array<std::string_view, 57> kStop_es = {
    "al", "ayuda", "ayudarme", "como", "con", "cuando", "cuál", "cómo", "da", "de", "del",
    "diferencia", "donde", "el", "en", "entre", "es", "escribir", "esta", "este", "esto",
    "hacer", "hay", "la", "las", "lo", "los", "me", "mi", "muy", "más", "necesito", "no", "o",
    "para", "pero", "por", "puede", "puedes", "puedo", "que", "quiero", "qué", "se", "si",
    "sobre", "son", "su", "también", "tengo", "tiene", "un", "una", "uno", "unos", "y", "ya",
};
constexpr auto kStop_esPacked = pack_words<kStop_es>();
constexpr std::array<std::string_view, 53> kStop_it = {
    "aiuto", "al", "alla", "anche", "bisogno", "che", "ci", "come", "con", "cosa", "dammi",
    "dei", "del", "della", "delle", "di", "dove", "e", "fare", "fra", "gli", "hai", "ho", "il",
    "la", "le", "lo", "loro", "ma", "mi", "mia", "mio", "molto", "nel", "nella", "non", "per",
    "perché", "più", "posso", "puoi", "quale", "quando", "questa", "questo", "scrivi", "se",
    "sono", "suo", "tra", "un", "una", "è",
};
constexpr auto kStop_itPacked = pack_words<kStop_it>();
constexpr std::array<std::string_view, 56> kStop_pt = {
    "a", "ajuda", "ao", "as", "com", "como", "corrigir", "da", "das", "de", "do", "dos", "e",
    "em", "entre", "escreva", "esta", "este", "fazer", "isso", "já", "mais", "mas", "melhorar",
    "meu", "meus", "minha", "minhas", "muito", "na", "nas", "no", "nos", "não", "o", "onde",
    "os", "ou", "para", "pode", "por", "posso", "preciso", "qual", "quando", "que", "se",
    "sobre", "são", "também", "tem", "tenho", "um", "uma", "você", "é",
};
constexpr auto kStop_ptPacked = pack_words<kStop_pt>();
constexpr std::array<std::string_view, 56> kStop_nl = {
    "aan", "als", "bij", "dat", "de", "deze", "die", "dit", "een", "en", "geen", "heb", "hebt",
    "heel", "helpen", "het", "hoe", "ik", "is", "je", "jij", "jullie", "kan", "klant", "krijg",
    "kun", "maar", "me", "meer", "met", "mijn", "moet", "naar", "niet", "nog", "om", "ook",
    "op", "over", "schrijf", "te", "tussen", "uit", "van", "verschil", "voor", "waar",
    "waarom", "wanneer", "wat", "wel", "werkt", "wij", "ze", "zijn", "zo",
};
constexpr auto kStop_nlPacked = pack_words<kStop_nl>();
constexpr std::array<std::string_view, 40> kStop_sv = {
    "att", "av", "de", "dem", "den", "det", "du", "eller", "en", "ett", "funktion", "för",
    "har", "hjälp", "hur", "inte", "jag", "kan", "lista", "med", "men", "min", "mycket", "ni",
    "när", "och", "också", "om", "på", "skriv", "som", "sorterar", "så", "tal", "till", "vad",
    "var", "varför", "vi", "är",
};
constexpr auto kStop_svPacked = pack_words<kStop_sv>();
constexpr std::array<std::string_view, 42> kStop_pl = {
    "ale", "co", "czy", "dla", "dlaczego", "do", "funkcję", "gdzie", "i", "ich", "jak", "jego",
    "jej", "jest", "jestem", "kiedy", "która", "który", "listę", "lub", "mam", "mogę", "moja",
    "możesz", "mój", "na", "napisać", "nie", "od", "oraz", "po", "pomocy", "pomóc", "proszę",
    "przez", "się", "sortuje", "tak", "to", "w", "z", "że",
};
constexpr auto kStop_plPacked = pack_words<kStop_pl>();
constexpr std::array<std::string_view, 37> kStop_tr = {
    "ama", "bana", "ben", "benim", "bir", "bu", "da", "daha", "de", "değil", "e-posta", "gibi",
    "ile", "için", "lütfen", "mi", "misin", "mı", "mısın", "mıı", "nasıl", "ne", "neden",
    "nerede", "o", "olarak", "sen", "senin", "var", "ve", "veya", "yap", "yazabilir", "yazar",
    "zaman", "çok", "şu",
};
constexpr auto kStop_trPacked = pack_words<kStop_tr>();
constexpr std::array<char32_t, 4> kMarks_de = {U'\u00E4', U'\u00F6', U'\u00FC', U'\u00DF'};
constexpr std::array<char32_t, 10> kMarks_fr = {U'\u00E9', U'\u00E8', U'\u00EA', U'\u00E0', U'\u00E7', U'\u00F9', U'\u00EE', U'\u00F4', U'\u00FB', U'\u0153'};
constexpr std::array<char32_t, 7> kMarks_es = {U'\u00F1', U'\u00BF', U'\u00A1', U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA'};
constexpr std::array<char32_t, 5> kMarks_it = {U'\u00E0', U'\u00E8', U'\u00EC', U'\u00F2', U'\u00F9'};
constexpr std::array<char32_t, 5> kMarks_pt = {U'\u00E3', U'\u00F5', U'\u00E7', U'\u00EA', U'\u00E2'};
constexpr std::array<char32_t, 3> kMarks_sv = {U'\u00E5', U'\u00E4', U'\u00F6'};
constexpr std::array<char32_t, 8> kMarks_pl = {U'\u0105', U'\u0119', U'\u0142', U'\u0144', U'\u015B', U'\u017A', U'\u017C', U'\u0107'};
constexpr std::array<char32_t, 3> kMarks_tr = {U'\u011F', U'\u015F', U'\u0131'};

// Intent keywords, by row, in table order; a keyword listed twice counts twice.
constexpr std::array<std::string_view, 28> kIntent_translation = {
    "translate", "translation", "übersetz", "traduc", "traduz", "traduis", "traduci",
    "vertaal", "översätt", "tłumacz", "çevir", "in english", "ins deutsche", "ins englische",
    "ins französische", "auf deutsch", "into german", "into french", "into spanish",
    "into english", "en français", "en español", "перевед", "翻译", "翻譯", "翻訳", "번역", "ترجم",
};
constexpr auto kIntent_translationPacked = pack_words<kIntent_translation>();
constexpr std::array<std::string_view, 26> kIntent_test = {
    "unit test", "unittest", "write tests", "write a test", "test case", "testcase", "pytest",
    "jest", "test coverage", "integration test", "schreib tests", "schreibe tests", "testfall",
    "testfäll", "tests für", "tests for", "tests pour", "écris des tests", "escribe pruebas",
    "pruebas para", "scrivi dei test", "escreva testes", "测试", "テスト", "테스트", "اختبار",
};
constexpr auto kIntent_testPacked = pack_words<kIntent_test>();
constexpr std::array<std::string_view, 69> kIntent_debug = {
    "hata", "düzelt", "çök", "arreglar", "se cae", "corriger", "what is wrong", "what's wrong",
    "timeout", "race condition", "aide-moi à corriger", "ayúdame a arreglar", "error",
    "exception", "stack trace", "stacktrace", "traceback", "bug", "doesn't work",
    "does not work", "not working", "won't", "crash", "fails", "failing", "failed", "broken",
    "why does", "why is", "fix", "null pointer", "segfault", "panic", "undefined", "fehler",
    "funktioniert nicht", "geht nicht", "absturz", "abgestürzt", "stürzt", "erreur",
    "ne marche pas", "plante", "corrige", "no funciona", "falla", "corrig", "non funziona",
    "errore", "não funciona", "erro", "werkt niet", "foutmelding", "fout ", "не работает",
    "ошибк", "исправ", "падает", "报错", "错误", "修复", "バグ", "エラー", "直し", "오류", "에러", "버그", "خطأ",
    "مشكلة",
};
constexpr auto kIntent_debugPacked = pack_words<kIntent_debug>();
constexpr std::array<std::string_view, 37> kIntent_refactor = {
    "opschon", "opruim", "nettoy", "limpia", "pulisci", "limpe", "clean up", "too many nested",
    "kleiner mach", "saubere", "entferne die", "mach aus diesem", "refactor", "refaktor",
    "clean up", "cleanup", "simplify", "restructure", "rename", "extract", "umschreiben",
    "umstruktur", "vereinfach", "aufräum", "refactoris", "reescrib", "réécri", "migrate",
    "migrier", "port this", "convert this", "konvertier", "optimi", "переписа", "重构", "リファクタ",
    "리팩",
};
constexpr auto kIntent_refactorPacked = pack_words<kIntent_refactor>();
constexpr std::array<std::string_view, 15> kIntent_code_review = {
    "code review", "pull request", "pr ", "feedback on my code", "look over", "audit",
    "security review", "review my", "review this", "review the", "revisa el código",
    "relis ce code", "révise", "审查代码", "コードレビュー",
};
constexpr auto kIntent_code_reviewPacked = pack_words<kIntent_code_review>();
constexpr std::array<std::string_view, 18> kIntent_docs = {
    "document", "docstring", "readme", "changelog", "api docs", "comment this", "add comments",
    "dokumentier", "kommentier", "dokumentation", "documentation", "documenta", "documentez",
    "runbook", "文档", "ドキュメント", "문서화", "документац",
};
constexpr auto kIntent_docsPacked = pack_words<kIntent_docs>();
constexpr std::array<std::string_view, 45> kIntent_code_generate = {
    "implement", "write a function", "write a script", "write a class", "write code",
    "create a function", "create a script", "generate code", "build a", "scaffold",
    "write a program", "python script", "bash script", "sql query", "regex", "function",
    "funktion", "fonction", "función", "função", "funzione", "functie", "funktion", "funkcj",
    "klasse", "class ", "skript", "script", "programmier", "component", "endpoint",
    "algorithm", "algorithmus", "функци", "програм", "函数", "代码", "写一个", "编写", "コード", "関数",
    "함수", "코드", "برنامج", "دالة",
};
constexpr auto kIntent_code_generatePacked = pack_words<kIntent_code_generate>();
constexpr std::array<std::string_view, 25> kIntent_data = {
    "csv", "dataset", "spreadsheet", "excel", "pivot", "dataframe", "pandas", "etl",
    "clean the data", "tabelle", "daten", "données", "datos", "dati", "dados", "gegevens",
    "chart", "plot", "visualiz", "statistics", "regression", "数据", "データ", "데이터", "данные",
};
constexpr auto kIntent_dataPacked = pack_words<kIntent_data>();
constexpr std::array<std::string_view, 20> kIntent_research = {
    "look up", "studies on", "studien", "study on", "studies", "research", "sources for",
    "literature", "find out about", "state of the art", "market overview", "recherchier",
    "quellen", "studien", "recherche", "investiga", "ricerca", "исследова", "调研", "調査",
};
constexpr auto kIntent_researchPacked = pack_words<kIntent_research>();
constexpr std::array<std::string_view, 42> kIntent_analysis = {
    "weigh", "options for", "summarize the main", "arguments of", "analy", "evaluate",
    "assess", "pros and cons", "trade-off", "tradeoff", "compare", "strategy", "forecast",
    "interpret", "bewert", "vergleich", "auswert", "stärken und schwächen",
    "vor- und nachteile", "voor- en nadelen", "analys", "évalue", "compara", "valuta",
    "avalia", "prüfe", "prüf", "überprüf", "check this", "check the", "summariz",
    "zusammenfass", "résum", "resum", "riassum", "分析", "分析して", "분석", "검토", "tinjau",
    "проанализ", "حلل",
};
constexpr auto kIntent_analysisPacked = pack_words<kIntent_analysis>();
constexpr std::array<std::string_view, 18> kIntent_ops = {
    "deploy", "kubernetes", "docker", "terraform", "ci/cd", "pipeline", "nginx", "systemd",
    "cron", "ssh", "rollout", "helm", "monitoring", "alert", "incident", "on-call",
    "bereitstell", "betrieb",
};
constexpr auto kIntent_opsPacked = pack_words<kIntent_ops>();
constexpr std::array<std::string_view, 76> kIntent_writing = {
    "compose", "thank-you", "thank you note", "craft", "follow-up", "follow up", "tagline",
    "brainstorm", "mejl", "mail ", "messaggio", "offre d'emploi", "correo",
    "scrivi un messaggio", "offerte", "verfasse", "verfass", "note to", "anschreiben",
    "mail aan", "write an email", "write a mail", "write an e-mail", "draft", "email to",
    "e-mail", "email", "blog post", "article", "cover letter", "linkedin", "proofread",
    "rewrite", "rephrase", "polish", "tone of", "newsletter", "press release", "speech",
    "story", "poem", "slogan", "ad copy", "reply to", "respond to", "content calendar",
    "job description", "schreib eine mail", "schreibe eine e-mail", "e-mail an", "mail an",
    "formulier", "entwurf", "anschreiben", "stellenausschreibung", "korrekturles", "rédige",
    "réponse", "redacta", "correo", "scrivi una mail", "mail al", "escreva um e-mail",
    "schrijf een mail", "schrijf een e-mail", "brief", "letter", "message to", "text für",
    "text for", "yazar", "邮件", "メール", "이메일", "رسالة", "письмо",
};
constexpr auto kIntent_writingPacked = pack_words<kIntent_writing>();
constexpr std::array<std::string_view, 43> kIntent_question = {
    "what is", "what are", "what does", "how do", "how does", "how can", "explain",
    "difference between", "why ", "can you explain", "where can", "was ist", "was sind",
    "wie funktioniert", "wie kann", "erkläre", "erklär", "unterschied zwischen", "qu'est-ce",
    "comment ", "pourquoi", "où puis", "qué es", "cómo", "qué diferencia", "explícame",
    "cos'è", "come ", "puoi spiegare", "o que é", "como posso", "wat is", "hoe ", "wat zijn",
    "jak mogę", "как работает", "объясни", "解释", "说明", "とは", "どう", "설명", "اشرح",
};
constexpr auto kIntent_questionPacked = pack_words<kIntent_question>();

// Task-domain keywords, by row, in table order.
constexpr std::array<std::string_view, 114> kDomain_engineering = {
    "module", "conditional", "race condition", "garbage collection", "pull request",
    "variable", "style guide", "https", "tls", "http", "500 ", "servidor", "serveur",
    "sitio web", "erreur", "hata", "çök", "select ", "insert into", "create table", "where ",
    "typescript", "hook", "debounce", "go ", "nested", "scripts", "skript", "python-klasse",
    "dokumentation für die rest", "rest-api", "rest api", "protokol", "протокол", "بروتوكول",
    "ошибк", "code", "function", "api", "bug", "deploy", "database", "sql", "python",
    "javascript", "typescript", "rust", "java ", "react", "docker", "kubernetes", "git ",
    "git-", "branch", "commit", "repository", "regex", "algorithm", "backend", "frontend",
    "server", "compile", "script", "class ", "klasse", "endpoint", "unit test", "test cases",
    "tests", "stack trace", "exception", "null pointer", "connection refused", "build",
    "container", "nginx", "cron", "bash", "makefile", "library", "framework", "protocol",
    "oauth", "mutex", "app ", "programm", "funktion", "datenbank", "entwickl", "fonction",
    "función", "função", "funzione", "functie", "funkcj", "skript", "bibliothek", "```",
    "def ", "fn ", "const ", "код", "функци", "программ", "ошибк", "代码", "函数", "程序", "コード",
    "プログラム", "バグ", "코드", "오류", "برنامج",
};
constexpr auto kDomain_engineeringPacked = pack_words<kDomain_engineering>();
constexpr std::array<std::string_view, 26> kDomain_sales = {
    "sales", "lead", "prospect", "quota", "pipeline", "crm", "cold email", "outreach", "deals",
    "discovery call", "objection", "upsell", "account executive", "vertrieb",
    "kunde ansprechen", "abschluss", "ventes", "ventas", "vendite", "vendas", "verkoop",
    "renewal", "销售", "営業", "영업", "продаж",
};
constexpr auto kDomain_salesPacked = pack_words<kDomain_sales>();
constexpr std::array<std::string_view, 32> kDomain_marketing = {
    "tagline", "packaging campaign", "ad copy", "instagram", "marketing", "campaign", "seo",
    "brand", "newsletter", "social media", "instagram", "linkedin post", "ad copy", "slogan",
    "landing page", "conversion", "target audience", "content calendar", "product description",
    "kampagne", "zielgruppe", "werbetext", "marke", "produktbeschreibung", "campagne",
    "campaña", "campanha", "keyword", "营销", "マーケ", "마케팅", "реклам",
};
constexpr auto kDomain_marketingPacked = pack_words<kDomain_marketing>();
constexpr std::array<std::string_view, 61> kDomain_finance = {
    "interest", "brutto", "netto", "inflation", "fatura", "faktura", "fakturan", "compound",
    "gross", "net income", "lohn", "payroll", "skatt", "vergi", "impôt", "invoice", "budget",
    "forecast", "revenue", "ebitda", "profit", "balance sheet", "cash flow", "tax", "vat",
    "accounting", "bookkeeping", "expense", "payroll", "valuation", "p&l", "rechnung",
    "buchhaltung", "umsatz", "steuer", "mwst", "bilanz", "kosten", "finanz", "facture", "tva",
    "comptab", "factura", "presupuesto", "impuesto", "contabil", "fattura", "factuur",
    "belasting", "налог", "бюджет", "财务", "发票", "预算", "税", "請求書", "財務", "세금", "예산", "فاتورة",
    "ضريبة",
};
constexpr auto kDomain_financePacked = pack_words<kDomain_finance>();
constexpr std::array<std::string_view, 45> kDomain_hr = {
    "offre d'emploi", "offerta di lavoro", "candidato", "colloquio", "onboarding checklist",
    "new hire", "work week", "four-day", "studies on work", "oferta de empleo", "stelle",
    "candidate", "job description", "onboarding", "employee", "performance review", "recruit",
    "hiring", "interview", "resume", "cv ", "salary", "vacation policy", "bewerber",
    "bewerbung", "stellenausschreibung", "mitarbeiter", "personal", "einstellung",
    "vorstellungsgespräch", "lebenslauf", "gehalt", "anschreiben", "recrut", "candidat",
    "empleado", "candidato", "colaborador", "dipendente", "werknemer", "remote work", "招聘",
    "面试", "채용", "кандидат",
};
constexpr auto kDomain_hrPacked = pack_words<kDomain_hr>();
constexpr std::array<std::string_view, 45> kDomain_legal = {
    "politique de confidentialité", "política de privacidad", "confidencialidad",
    "sociedad limitada", "autónomo", "privacy", "contract summary", "datenschutzerkl",
    "confidentialité", "compliance problem", "contract", "clause", "gdpr", "nda", "liability",
    "terms of service", "privacy policy", "compliance", "lawsuit", "patent", "trademark",
    "license agreement", "enforceable", "gmbh", "dsgvo", "vertrag", "klausel", "datenschutz",
    "haftung", "rechtlich", "agb", "kündigungsfrist", "leasing", "contrat", "rgpd", "contrato",
    "arrendamiento", "contratto", "overeenkomst", "legal", "合同", "契約", "계약", "договор", "عقد",
};
constexpr auto kDomain_legalPacked = pack_words<kDomain_legal>();
constexpr std::array<std::string_view, 28> kDomain_support = {
    "damaged", "parcel", "cliente sobre", "kunden om", "customer", "ticket", "complaint",
    "refund", "helpdesk", "support request", "customer service", "escalat", "kundenanfrage",
    "beschwerde", "erstattung", "kundendienst", "reklamation", "réclamation", "reclamación",
    "cliente", "queja", "reclamo", "klant", "客户", "顧客", "고객", "клиент", "العميل",
};
constexpr auto kDomain_supportPacked = pack_words<kDomain_support>();
constexpr std::array<std::string_view, 40> kDomain_ops = {
    "runbook", "leverancier", "zending", "vertraagd", "spedizione", "entrega", "entregas",
    "parcel", "lieferung", "verspätet", "supply chain", "logistics", "warehouse",
    "procurement", "inventory", "shipment", "schedule", "shift", "process improvement",
    "workflow", "sop", "vendor", "supplier", "delivering", "delivery", "on-call", "incident",
    "lieferkette", "lieferant", "lager", "beschaffung", "schichtplan", "prozess", "logistique",
    "entrepôt", "almacén", "logística", "magazzino", "供应链", "物流",
};
constexpr auto kDomain_opsPacked = pack_words<kDomain_ops>();

// Question starters; a trailing space is part of the text.
constexpr std::array<std::string_view, 58> kStarters = {
    "what ", "how ", "why ", "where ", "which ", "who ", "when ", "explain", "was ", "wie ",
    "wo ", "warum ", "wann ", "welche", "erkläre", "erklär", "qu'est", "comment ", "pourquoi",
    "où ", "quel", "qué ", "cómo", "cuál", "dónde", "por qué", "explícame", "come ", "cosa ",
    "perché", "dove ", "puoi spiegare", "como ", "o que", "por que", "onde ", "wat ", "hoe ",
    "waarom", "waar ", "co ", "jak ", "dlaczego", "как ", "что ", "почему", "объясни", "什么",
    "如何", "为什么", "请解释", "どう", "なぜ", "어떻게", "왜", "اشرح", "كيف", "ما ",
};
constexpr auto kStartersPacked = pack_words<kStarters>();

constexpr std::array<StopWordLanguage, 10> kLanguages = {{
    {"en", kStop_enPacked.list(), {}},
    {"de", kStop_dePacked.list(), kMarks_de},
    {"fr", kStop_frPacked.list(), kMarks_fr},
    {"es", kStop_esPacked.list(), kMarks_es},
    {"it", kStop_itPacked.list(), kMarks_it},
    {"pt", kStop_ptPacked.list(), kMarks_pt},
    {"nl", kStop_nlPacked.list(), {}},
    {"sv", kStop_svPacked.list(), kMarks_sv},
    {"pl", kStop_plPacked.list(), kMarks_pl},
    {"tr", kStop_trPacked.list(), kMarks_tr},
}};

// Every stop word once, in byte order, with the languages of kLanguages that list it.
constexpr std::size_t kStopWords = [] {
  std::size_t n = 0;
  for (const auto& lang : kLanguages) n += lang.stop_words.size();
  return n;
}();

constexpr std::size_t kStopBytes = [] {
  std::size_t n = 0;
  for (const auto& lang : kLanguages)
    for (std::string_view w : lang.stop_words) n += w.size();
  return n;
}();

struct PackedStopIndex {
  std::array<char, kStopBytes> bytes{};
  std::array<std::uint16_t, kStopWords> ends{};
  std::array<std::uint16_t, kStopWords> languages{};
  std::size_t size = 0;
};

constexpr PackedStopIndex kStopIndex = [] {
  struct Listed {
    std::string_view word;
    std::uint16_t languages;
  };
  std::array<Listed, kStopWords> all{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kLanguages.size(); ++i)
    for (std::string_view w : kLanguages[i].stop_words) all[n++] = {w, static_cast<std::uint16_t>(1u << i)};
  std::sort(all.begin(), all.end(), [](const Listed& a, const Listed& b) { return byte_less(a.word, b.word); });
  PackedStopIndex index;
  std::size_t used = 0;
  std::string_view last;
  for (const auto& e : all) {
    if (index.size > 0 && last == e.word) {
      index.languages[index.size - 1] = static_cast<std::uint16_t>(index.languages[index.size - 1] | e.languages);
      continue;
    }
    for (char c : e.word) index.bytes[used++] = c;
    index.ends[index.size] = static_cast<std::uint16_t>(used);
    index.languages[index.size++] = e.languages;
    last = e.word;
  }
  return index;
}();
static_assert(kLanguages.size() <= 16 && kStopBytes <= 0xFFFF);

constexpr std::array<KeywordRow, 13> kIntentRows = {{
    {"translation", 3, kIntent_translationPacked.list()},
    {"test", 2, kIntent_testPacked.list()},
    {"debug", 2, kIntent_debugPacked.list()},
    {"refactor", 3, kIntent_refactorPacked.list()},
    {"code_review", 3, kIntent_code_reviewPacked.list()},
    {"docs", 2, kIntent_docsPacked.list()},
    {"code_generate", 2, kIntent_code_generatePacked.list()},
    {"data", 2, kIntent_dataPacked.list()},
    {"research", 2, kIntent_researchPacked.list()},
    {"analysis", 2, kIntent_analysisPacked.list()},
    {"ops", 2, kIntent_opsPacked.list()},
    {"writing", 2, kIntent_writingPacked.list()},
    {"question", 1, kIntent_questionPacked.list()},
}};

constexpr std::array<KeywordRow, 8> kDomainRows = {{
    {"engineering", 2, kDomain_engineeringPacked.list()},
    {"sales", 2, kDomain_salesPacked.list()},
    {"marketing", 2, kDomain_marketingPacked.list()},
    {"finance", 2, kDomain_financePacked.list()},
    {"hr", 2, kDomain_hrPacked.list()},
    {"legal", 2, kDomain_legalPacked.list()},
    {"support", 2, kDomain_supportPacked.list()},
    {"ops", 2, kDomain_opsPacked.list()},
}};

}  // namespace

std::span<const StopWordLanguage> word_pass_languages() { return kLanguages; }
StopWordIndex stop_word_index() {
  return {WordList(kStopIndex.bytes.data(), kStopIndex.ends.data(), kStopIndex.size), kStopIndex.languages.data()};
}
std::span<const KeywordRow> intent_keyword_table() { return kIntentRows; }
std::span<const KeywordRow> domain_keyword_table() { return kDomainRows; }
WordList question_starters() { return kStartersPacked.list(); }

}  // namespace classify_model
