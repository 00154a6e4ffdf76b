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
pages. Two roads:

  flowables (the default): as a report is written with ReportLab, its table
      flowable laid out and split over the pages by the library, the header
      repeated on each, "x de y" by drawing every page's number once the
      page count is known (the canvas keeps the pages until it is saved);
  paragraphs: the same table with every cell a Paragraph, the library's
      text object that measures and breaks its text to the cell's width and
      aligns it, as each cell of the template is a text object the engine
      measures and breaks;
  canvas: every string and band placed by hand, the page count known from
      the layout before the first page is drawn: ReportLab's fastest road.

Run from the project folder with Debian's python3, once python3-reportlab is
installed (bash scripts/setup bench-tools):

  /usr/bin/python3 bench/reportlab_ledger.py [--road flowables|paragraphs|canvas] [records] [out.pdf]

9328 records and /tmp/reportlab_ledger.pdf by default. Prints the page count
and the seconds it took; bench/after_memory_pressure.py times it against the
console program.
"""

import json
import os
import sys
import time

try:
    from reportlab.lib import colors
    from reportlab.lib.enums import TA_LEFT, TA_RIGHT
    from reportlab.lib.styles import ParagraphStyle
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.units import mm
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas
    from reportlab.platypus import BaseDocTemplate, Frame, PageTemplate, Paragraph, Table, TableStyle
    from xml.sax.saxutils import escape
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
            left = TABLE_LEFT
            for (width, _, align), s in zip(COLUMNS, cells(r)):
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


GREY = colors.HexColor("#e5e7eb")
ZEBRA = colors.HexColor("#f3f4f6")


def cells(r):
    return (r["fecha"], f"{r['tipocomp']} {r['seriefac']}-{r['numfac']}", r["rsocialc"],
            money(r["base"]), money(r["impiva"]), money(r["base"] + r["impiva"]))


class NumberedCanvas(canvas.Canvas):
    """Keeps every page until the document is saved, then writes "Hoja x de y" on each."""

    def __init__(self, *args, **kwargs):
        canvas.Canvas.__init__(self, *args, **kwargs)
        self.pages = []

    def showPage(self):
        self.pages.append(dict(self.__dict__))
        self._startPage()

    def save(self):
        total = len(self.pages)
        for state in self.pages:
            self.__dict__.update(state)
            self.setFont("Helvetica", 9)
            self.drawRightString((200 - PAD) * mm, A4[1] - 12.5 * mm - 9 * 0.35,
                                 f"Hoja {self._pageNumber} de {total}")
            canvas.Canvas.showPage(self)
        canvas.Canvas.save(self)


class FlowableLedger(BaseDocTemplate):
    """The table flowable over page templates; the running totals follow the rows drawn."""

    def __init__(self, path, header, recs):
        BaseDocTemplate.__init__(self, path, pagesize=A4, leftMargin=0, rightMargin=0,
                                 topMargin=0, bottomMargin=0)
        self.empresa = header["EMPRESA"]
        self.prefix = [(0, 0, 0)]
        for r in recs:
            b, i, t = self.prefix[-1]
            self.prefix.append((b + r["base"], i + r["impiva"], t + r["base"] + r["impiva"]))
        self.drawn = 0  # records drawn so far
        # The table's frame ends where the running totals begin.
        bottom = A4[1] - (TABLE_TOP + TABLE_HEIGHT - FOOTER_H) * mm
        frame = Frame(TABLE_LEFT * mm, bottom, 190 * mm, (TABLE_HEIGHT - FOOTER_H) * mm,
                      leftPadding=0, rightPadding=0, topPadding=0, bottomPadding=0)
        self.addPageTemplates([PageTemplate("ledger", [frame], onPage=self.heading,
                                            onPageEnd=self.totals)])

    def heading(self, c, doc):
        c.setFont("Helvetica-Bold", 12)
        c.drawString((10 + PAD) * mm, A4[1] - 14 * mm, "LIBRO DE IVA VENTAS - FACTURAS EMITIDAS")
        c.setFont("Helvetica", 9)
        c.drawString((10 + PAD) * mm, A4[1] - 21.5 * mm,
                     f"{self.empresa['RAZONSOCIAL']}   CUIT {self.empresa['CUIT']}")
        c.drawString((10 + PAD) * mm, A4[1] - 27.5 * mm, f"Período: {self.empresa['PERIODO']}")
        c.setStrokeColor(colors.HexColor("#374151"))
        c.setLineWidth(0.3 * mm)
        c.line(10 * mm, A4[1] - 33 * mm, 200 * mm, A4[1] - 33 * mm)

    def afterFlowable(self, flowable):
        if getattr(flowable, "ledger", False):
            self.drawn += flowable._nrows - 1  # each part repeats the header line

    def totals(self, c, doc):
        top = TABLE_TOP + TABLE_HEIGHT - FOOTER_H
        c.setStrokeColor(colors.black)
        c.setLineWidth(0.2 * mm)
        c.line(10 * mm, A4[1] - top * mm, 200 * mm, A4[1] - top * mm)
        c.setFont("Helvetica-Bold", 8)
        base = A4[1] - (top + FOOTER_H / 2) * mm - 8 * 0.35
        c.drawString((10 + PAD) * mm, base, "Total acumulado")
        for k, left in enumerate((140, 160, 180)):
            c.drawRightString((left + 20 - PAD) * mm, base, money(self.prefix[self.drawn][k]))


class LedgerTable(Table):
    """The ledger's table, and every part the library splits it into, known as such."""
    ledger = True

    def split(self, availWidth, availHeight):
        parts = Table.split(self, availWidth, availHeight)
        for part in parts:
            part.__class__ = LedgerTable
        return parts


def flowables(path, header, recs, paragraphs=False):
    widths = [w * mm for w, _, _ in COLUMNS]
    data = [[title for _, title, _ in COLUMNS]] + [cells(r) for r in recs]
    if paragraphs:
        styles = {align: ParagraphStyle(align, fontName="Helvetica", fontSize=7, leading=8,
                                        alignment=TA_RIGHT if align == "right" else TA_LEFT)
                  for align in ("left", "right")}
        aligns = [align for _, _, align in COLUMNS]
        data[1:] = [[Paragraph(escape(str(s)), styles[a]) for s, a in zip(row, aligns)]
                    for row in data[1:]]
    style = TableStyle([
        ("FONT", (0, 0), (-1, 0), "Helvetica-Bold", 7),
        ("FONT", (0, 1), (-1, -1), "Helvetica", 7),
        ("ALIGN", (3, 0), (-1, -1), "RIGHT"),
        ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
        ("LEFTPADDING", (0, 0), (-1, -1), PAD * mm),
        ("RIGHTPADDING", (0, 0), (-1, -1), PAD * mm),
        ("TOPPADDING", (0, 0), (-1, -1), 0),
        ("BOTTOMPADDING", (0, 0), (-1, -1), 0),
        ("BACKGROUND", (0, 0), (-1, 0), GREY),
        ("LINEABOVE", (0, 0), (-1, 0), 0.2 * mm, colors.black),
        ("LINEBELOW", (0, 0), (-1, 0), 0.2 * mm, colors.black),
        ("ROWBACKGROUNDS", (0, 1), (-1, -1), [colors.white, ZEBRA]),
    ])
    table = LedgerTable(data, colWidths=widths, rowHeights=[HEADER_H * mm] + [LINE_H * mm] * len(recs),
                        style=style, repeatRows=1)
    doc = FlowableLedger(path, header, recs)
    last = doc.prefix[-1]
    summary = Table([["RESUMEN IMPORTES", ""], ["Neto gravado", money(last[0])],
                     ["IVA débito fiscal", money(last[1])], ["Total facturado", money(last[2])]],
                    colWidths=[150 * mm, 40 * mm], rowHeights=[6 * mm] * 4,
                    style=TableStyle([
                        ("FONT", (0, 0), (-1, 0), "Helvetica-Bold", 9),
                        ("FONT", (0, 1), (-1, -1), "Helvetica", 8),
                        ("SPAN", (0, 0), (1, 0)),
                        ("BACKGROUND", (0, 0), (-1, 0), GREY),
                        ("LINEABOVE", (0, 0), (-1, 0), 0.3 * mm, colors.black),
                        ("LINEABOVE", (0, 3), (-1, 3), 0.3 * mm, colors.black),
                        ("LINEBELOW", (0, 3), (-1, 3), 0.3 * mm, colors.black),
                        ("ALIGN", (1, 0), (1, -1), "RIGHT"),
                        ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
                    ]))
    doc.build([table, summary], canvasmaker=NumberedCanvas)
    return doc.page


def hand_drawn(path, header, recs):
    pages = paginate(len(recs))
    ledger = Ledger(path)
    sums = [0, 0, 0]
    for number, (a, b) in enumerate(pages, 1):
        ledger.page(number, len(pages), header, recs[a:b], sums, number == len(pages))
    ledger.c.save()
    return len(pages)


def main():
    args = sys.argv[1:]
    road = "flowables"
    if len(args) >= 2 and args[0] == "--road":
        road = args[1]
        args = args[2:]
    if road not in ("flowables", "paragraphs", "canvas"):
        sys.exit("--road is flowables, paragraphs or canvas")
    n = int(args[0]) if args and int(args[0]) > 0 else 9328
    path = args[1] if len(args) > 1 else "/tmp/reportlab_ledger.pdf"
    start = time.perf_counter()
    header, recs = records(n)
    if road == "canvas":
        pages = hand_drawn(path, header, recs)
    else:
        pages = flowables(path, header, recs, paragraphs=road == "paragraphs")
    print(f"pages={pages}\nseconds={time.perf_counter() - start:.2f}")


if __name__ == "__main__":
    main()
