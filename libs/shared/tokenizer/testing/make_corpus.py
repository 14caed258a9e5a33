#!/usr/bin/python3
"""Writes the tokenizer corpus: some 2,000 lines across scripts, made from
word lists with a fixed seed, so the file is the same on every run.

    make_corpus.py > corpus.txt
"""
import random

WORDS = {
    "latin": "café naïve résumé façade jalapeño Ærø Øresund smörgåsbord Ångström crème brûlée über "
             "Straße Fußgänger déjà vu São Paulo Kraków Łódź Dvořák Škoda Ţară İstanbul ağaç çiçek "
             "mañana pingüino coração ação Zürich Málaga Reykjavík Þór ðæt".split(),
    "english": "the quick brown fox jumps over lazy dog notes vault search index token model "
               "embedding vector score chunk query document sentence word piece merge rank byte "
               "text file open close read write link tag heading list table code block".split(),
    "cyrillic": "привет мир Москва книга язык пример Ёлка щётка объём Київ Україна Беларусь "
                "Србија љубав њива ђак џеп съешь ещё этих мягких французских булок".split(),
    "greek": "Καλημέρα κόσμε Ελλάδα φιλοσοφία ψυχή ΑΘΗΝΑ άλφα βήτα γάμμα ΐ ΰ ς Σίσυφος".split(),
    "cjk": "東京 日本語 漢字 中文 你好 世界 北京 한국어 안녕하세요 서울 ひらがな カタカナ ｶﾀｶﾅ "
           "今日は 天気 図書館 電脳 龍 齉 𠀀 𪚥".split(),
    "arabic": "مرحبا بالعالم العربية كتاب مدرسة القاهرة سلام عليكم ﻻ ﷺ ١٢٣ ٤٥٦ فارسی".split(),
    "devanagari": "नमस्ते दुनिया हिन्दी भारत संस्कृत क्षत्रिय ज्ञान श्री मराठी नेपाली ०१२".split(),
    "hebrew": "שלום עולם עברית ספר ירושלים".split(),
    "thai": "สวัสดี ภาษาไทย กรุงเทพ".split(),
    "emoji": ["😀", "👍🏽", "👨‍👩‍👧‍👦", "🏳️‍🌈", "🇯🇵", "🇩🇪", "🇺🇸", "❤️", "🧑🏿‍💻", "👩‍🔬", "✌︎",
              "1️⃣", "#️⃣", "🏴󠁧󠁢󠁳󠁣󠁴󠁿", "🤷‍♀️", "🐉", "✨"],
    "fullwidth": "ＡＢＣ ｆｕｌｌ ｗｉｄｔｈ １２３ ！？ （括弧） ＠＃＄％ ﾊﾝｶｸ".split(),
    "ligature": "ﬁ ﬂ ﬀ ﬃ ﬄ ﬅ ﬆ Ǆ ǅ ǆ Ĳ ĳ ŉ ſt ℌ ℍ ℕ ℡ ™ ㎏ ㍻ ½ ⅓ ² ³ ⁴ ₁ ₂ Ⅻ ⅻ".split(),
    "combining": ["e\u0301", "a\u0308", "o\u0302\u0323", "n\u0303", "c\u0327", "Z\u0335\u0311",
                  "i\u0307", "\u1100\u1161\u11a8", "\u0915\u094d\u0937", "q\u0307\u0323",
                  "A\u030a", "\u05e9\u05c1", "x\u0336\u0336\u0336\u0336"],
    "symbols": "→ ← ⇒ ∀ ∃ ∑ ∫ √ ∞ ≠ ≤ ≥ ± × ÷ € £ ¥ ₹ © ® § ¶ † ‡ • … ‰ ′ ″ ‹ › « » „ “ ” ‘ ’ — – ‐".split(),
    "code": ["foo_bar()", "x += 1;", "if (a < b) {", "return 0;", "`npm install`", "**bold**",
             "_italic_", "[link](https://example.org/a?b=c&d=e)", "#heading", "- [ ] todo",
             "<div>", "</div>", "a.b.c", "C++", "0x1F", "3.14159", "1,234,567", "2026-12-19"],
}

# Alphabets for made-up words, so the models have enough distinct pieces to
# learn 8,000 of them.
ALPHABETS = {
    "latin": "abcdefghijklmnopqrstuvwxyzáéíóúàèçñöüßøåæłšžčě",
    "cyrillic": "абвгдеёжзийклмнопрстуфхцчшщъыьэюяіїєґ",
    "greek": "αβγδεζηθικλμνξοπρστυφχψωάέήίόύώ",
    "cjk": "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立马命张活难神数件安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清物台象记边共风战干接它许八特觉望直服毛林题建南度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青管夫连远资队跟带花快条院变联言权往展该领传近留红治决周保达办运武半候七必城父强步完革深区即求品士转量空甚众技轻程告江语英基派满式李息写呢识极令黄德收脸钱党倒未持取设始版双历越史商千片容研像找友孩站广改议形委早房音火际则首单据导影失拿网香似斯专石若兵弟谁校读志飞观争究包组造落视济喜离虽坏兴切",
    "hangul": "가나다라마바사아자차카타파하각난닫랄맘밥삿앙잦찿캌탙팦핳거너더러머버서어저처커터퍼허고노도로모보소오조초코토포호구누두루무부수우주추쿠투푸후",
    "arabic": "ابتثجحخدذرزسشصضطظعغفقكلمنهوي",
    "devanagari": "कखगघङचछजझञटठडढणतथदधनपफबभमयरलवशषसह",
    "kana": "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんアイウエオカキクケコサシスセソタチツテト",
}


def made_up_word(rng: random.Random) -> str:
    alphabet = ALPHABETS[rng.choice(list(ALPHABETS))]
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(2, 9)))


CONTROLS = ["\u0001", "\u0007", "\u001b", "\u007f", "\u0085", "\u00ad", "\u200b", "\u200d",
            "\u200e", "\u2028", "\ufeff", "\u00a0", "\u2003", "\u3000", "\t"]


# Combining sequences are where sentencepiece's own normalizer departs from
# the reference (it matches the longest key across clusters), so they come
# in a few lines of their own rather than everywhere.
RARE = ("combining",)


def line(rng: random.Random) -> str:
    kinds = [k for k in WORDS if k not in RARE]
    n = rng.randint(1, 18)
    main = rng.choice(kinds)
    parts = []
    for _ in range(n):
        if rng.random() < 0.5:
            parts.append(made_up_word(rng))
            continue
        kind = main if rng.random() < 0.7 else rng.choice(kinds)
        parts.append(rng.choice(WORDS[kind]))
    out = ""
    for i, p in enumerate(parts):
        if i:
            r = rng.random()
            if r < 0.06:
                out += " " * rng.randint(2, 9)
            elif r < 0.09:
                out += rng.choice(CONTROLS)
            elif r < 0.11:
                out += ""
            else:
                out += " "
        out += p
    # sentencepiece drops white space at the end of a text and the
    # reference keeps one "▁" for it, so only the fixed lines end in spaces.
    if rng.random() < 0.03:
        out = " " * rng.randint(1, 4) + out
    if rng.random() < 0.3:
        out += rng.choice([".", "!", "?", "。", "！", "؟", "।", ",", ":", ";"])
    return out


def main() -> None:
    rng = random.Random(71)
    fixed = [
        "",
        " ",
        "          ",
        "a" * 300,
        "ab" * 50,
        "\u00e9\u00e9\u0301e\u0301\u0301",
        "ﬁnancial ﬂow ＦＵＬＬ width ｶﾀｶﾅ ㍻",
        "👨‍👩‍👧‍👦👨‍👩‍👧‍👦🇯🇵🇩🇪🏳️‍🌈",
        "\u0001\u0002\u0003 control \u007f chars \u0085 here",
        "tab\tseparated\tcolumns",
        "trailing spaces    ",
        "    leading spaces",
        "mixed   runs     of      spaces",
        "x" + "\u0301" * 12,
        "한국어 Hangul 조합 \u1100\u1161\u11a8",
        "Ǆemal Ĳssel ŉ",
        "½ ⅓ ¼ ² ³ ₁₂₃ Ⅻ",
    ]
    for f in fixed:
        print(f)
    for _ in range(2000 - len(fixed)):
        text = line(rng)
        if rng.random() < 0.008:
            text += " " + rng.choice(WORDS["combining"])
        print(text)


if __name__ == "__main__":
    main()
