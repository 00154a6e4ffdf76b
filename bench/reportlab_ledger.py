#!/usr/bin/env python3
"""The console program's sample ledger printed to PDF with ReportLab, to
compare the engine with another report library on the same job.

The same records as the console program sends (lbl/demo/..._sample_data.json:
sample row (i - 1) mod 8 for record i, numbered i, the VAT rates 0, 4, 5, 10
and 21 in turn, base 100, the last eleven in series ZZ, the last one named
ULTIMO_<n>), on the same A4 page as the sample template: a title block with
"Hoja x de y", a table of invoices (a header line, zebra lines of 4 mm, the
running totals at the foot of every page) and the summary block ("RESUMEN
IMPORTES", net, VAT and total) on the last page only; 9,328 records give 170
pages. Drawn with ReportLab's canvas, its fastest road; the page count is
known from the layout before the first page is drawn, as "x de y" needs.

Run from the project folder with Debian's python3, once python3-reportlab is
installed (bash scripts/setup bench-tools):

  /usr/bin/python3 bench/reportlab_ledger.py [records] [out.pdf]

9328 records and /tmp/reportlab_ledger.pdf by default. Prints the page count
and the seconds it took; bench/after_memory_pressure.py times it against the
console program.
"""

import json
import os
import sys
import time

try:
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.units import mm
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas
except ImportError:
    sys.exit("ReportLab is missing: bash scripts/setup bench-tools installs python3-reportlab "
             "(for /usr/bin/python3)")

DATA = os.path.join("lbl", "demo",
                    "ivacli_Libro_de_Iva_de_Facturas_emitidas_importado_tarvex_sample_data.json")
RATES = (0, 4, 5, 10, 21)
LAST_SERIES = 11

# The sample template's geometry, in mm from the top-left corner.
TABLE_LEFT, TABLE_TOP, TABLE_HEIGHT = 10, 40, 233
HEADER_H, LINE_H, FOOTER_H, SUMMARY_H = 6, 4, 6, 4 * 6
COLUMNS = ((20, "Fecha", "left"), (34, "Comprobante", "left"), (76, "Razón social", "left"),
           (20, "Neto", "right"), (20, "IVA", "right"), (20, "Total", "right"))
PAD = 0.8


def plain(row):
    return {k: (v["valor"] if isinstance(v, dict) and "valor" in v else v) for k, v in row.items()}


def records(n):
    with open(DATA, encoding="utf-8") as f:
        data = json.load(f)
    rows = [plain(r) for r in data["DetalleVar"]["OMEMQUERY"]]
    header = {group: plain(fields) for group, fields in data["DataVar"].items()}
    out = []
    for i in range(1, n + 1):
        rec = dict(rows[(i - 1) % len(rows)])
        rate = RATES[(i - 1) % len(RATES)]
        rec.update(seriefac="ZZ" if i > n - LAST_SERIES else "AA", numfac=i, iva=rate, base=100,
                   impiva=rate, rsocialc=f"ULTIMO_{n}" if i == n else f"Registro {i}")
        out.append(rec)
    return header, out


def paginate(count):
    """The record ranges of the pages: the last page also holds the summary."""
    per_page = int((TABLE_HEIGHT - HEADER_H - FOOTER_H) // LINE_H)
    per_last = int((TABLE_HEIGHT - HEADER_H - FOOTER_H - SUMMARY_H) // LINE_H)
    pages, start = [], 0
    while True:
        left = count - start
        if left <= per_last:
            pages.append((start, count))
            return pages
        take = min(per_page, left)
        pages.append((start, start + take))
        start += take


def money(x):
    return f"{x:,.2f}"


class Ledger:
    def __init__(self, path):
        self.c = canvas.Canvas(path, pagesize=A4)
        self.height = A4[1]

    def y(self, top_mm):
        return self.height - top_mm * mm

    def text(self, left, top, width, height, s, size, align="left", bold=False):
        c = self.c
        font = "Helvetica-Bold" if bold else "Helvetica"
        c.setFont(font, size)
        room = (width - 2 * PAD) * mm
        if stringWidth(s, font, size) > room:  # truncated to the cell, as the template says
            while s and stringWidth(s, font, size) > room:
                s = s[:-1]
        base = self.y(top + height / 2) - size * 0.35
        if align == "right":
            c.drawRightString((left + width - PAD) * mm, base, s)
        else:
            c.drawString((left + PAD) * mm, base, s)

    def band(self, top, height, color):
        self.c.setFillColorRGB(*color)
        self.c.rect(TABLE_LEFT * mm, self.y(top + height), 190 * mm, height * mm, stroke=0, fill=1)
        self.c.setFillColorRGB(0, 0, 0)

    def rule(self, top, width=0.2):
        self.c.setLineWidth(width * mm)
        self.c.line(TABLE_LEFT * mm, self.y(top), (TABLE_LEFT + 190) * mm, self.y(top))

    def page(self, number, total, header, recs, sums, last):
        empresa = header["EMPRESA"]
        self.text(10, 10, 130, 7, "LIBRO DE IVA VENTAS - FACTURAS EMITIDAS", 12, bold=True)
        self.text(10, 18, 130, 5, f"{empresa['RAZONSOCIAL']}   CUIT {empresa['CUIT']}", 9)
        self.text(10, 24, 130, 5, f"Período: {empresa['PERIODO']}", 9)
        self.text(150, 10, 50, 5, f"Hoja {number} de {total}", 9, "right")
        self.c.setStrokeColorRGB(0x37 / 255, 0x41 / 255, 0x51 / 255)
        self.c.setLineWidth(0.3 * mm)
        self.c.line(10 * mm, self.y(33), 200 * mm, self.y(33))
        self.c.setStrokeColorRGB(0, 0, 0)

        top = TABLE_TOP
        self.band(top, HEADER_H, (0xe5 / 255, 0xe7 / 255, 0xeb / 255))
        self.rule(top)
        left = TABLE_LEFT
        for width, title, align in COLUMNS:
            self.text(left, top, width, HEADER_H, title, 7, align, bold=True)
            left += width
        top += HEADER_H
        self.rule(top)
        for k, r in enumerate(recs):
            if k % 2:
                self.band(top, LINE_H, (0xf3 / 255, 0xf4 / 255, 0xf6 / 255))
            cells = (r["fecha"], f"{r['tipocomp']} {r['seriefac']}-{r['numfac']}", r["rsocialc"],
                     money(r["base"]), money(r["impiva"]), money(r["base"] + r["impiva"]))
            left = TABLE_LEFT
            for (width, _, align), s in zip(COLUMNS, cells):
                self.text(left, top, width, LINE_H, s, 7, align)
                left += width
            top += LINE_H
            sums[0] += r["base"]
            sums[1] += r["impiva"]
            sums[2] += r["base"] + r["impiva"]

        # The running totals stand at the foot of the table; the summary under them.
        foot = TABLE_TOP + TABLE_HEIGHT - FOOTER_H - (SUMMARY_H if last else 0)
        self.rule(foot)
        self.text(10, foot, 130, FOOTER_H, "Total acumulado", 8, bold=True)
        for k, left in enumerate((140, 160, 180)):
            self.text(left, foot, 20, FOOTER_H, money(sums[k]), 8, "right", bold=True)
        if last:
            top = foot + FOOTER_H
            self.band(top, 6, (0xe5 / 255, 0xe7 / 255, 0xeb / 255))
            self.rule(top, 0.3)
            self.text(10, top, 190, 6, "RESUMEN IMPORTES", 9, bold=True)
            for label, value in (("Neto gravado", sums[0]), ("IVA débito fiscal", sums[1]),
                                 ("Total facturado", sums[2])):
                top += 6
                self.text(10, top, 150, 6, label, 8)
                self.text(160, top, 40, 6, money(value), 8, "right")
            self.rule(top)
            self.rule(top + 6, 0.3)
        self.c.showPage()


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 and int(sys.argv[1]) > 0 else 9328
    path = sys.argv[2] if len(sys.argv) > 2 else "/tmp/reportlab_ledger.pdf"
    start = time.perf_counter()
    header, recs = records(n)
    pages = paginate(len(recs))
    ledger = Ledger(path)
    sums = [0, 0, 0]
    for number, (a, b) in enumerate(pages, 1):
        ledger.page(number, len(pages), header, recs[a:b], sums, number == len(pages))
    ledger.c.save()
    print(f"pages={len(pages)}\nseconds={time.perf_counter() - start:.2f}")


if __name__ == "__main__":
    main()
